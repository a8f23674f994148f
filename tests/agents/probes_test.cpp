/*
 * Exercises the probes that turn traces of agents on a machine into evidence records of a name, a
 * place and a source label. Parsers are fed literal text, such as registry, package and task
 * listings, and return blocks, packages or names; a name filter then decides which of them become
 * evidence. The scans run over a fixture machine made of temp folders, with a PathIndex that maps
 * program names to paths. Where results come from walking folders, the tests sort them before
 * comparing, because directory order is not fixed.
 */
#include <gtest/gtest.h>

#include "agents/desktop_entry.h"
#include "agents/hidden_capture.h"
#include "agents/path_index.h"
#include "agents/process_probe.h"
#include "agents/shortcut_probe.h"
#include "agents/uninstall_probe.h"
#include "detect_fixture.h"
#include "platform/process_list.h"

namespace palimar::agents {
namespace {

using palimar::testing::TempHome;
using palimar::testing::write_text;
using testing_support::FixtureMachine;
using testing_support::make_process;
using testing_support::make_program;

// ---- reg query output (the parser is pure; there is no registry here) ----

TEST(RegQueryParser, BlocksValuesAndTheSecondValueWins) {
  // The sample mixes a value line before any key, a value without data, a repeated value name and
  // a closing summary line. Two key lines must give exactly two blocks, so the stray lines may not
  // open one.
  const char* out =
      "DisplayName    REG_SZ    ignored before any key\r\n"
      "\r\n"
      "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Trae\r\n"
      "    DisplayName    REG_SZ    Trae\r\n"
      "    InstallLocation    REG_SZ    C:\\Users\\ann\\AppData\\Local\\Programs\\Trae\\\r\n"
      "    EstimatedSize    REG_DWORD    0x1234\r\n"
      "    Empty    REG_SZ    \r\n"
      "\r\n"
      "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Two\r\n"
      "    DisplayName    REG_SZ    First\r\n"
      "    displayname    REG_EXPAND_SZ    Second Name\r\n"
      "End of search: 2 match(es) found.\r\n";
  auto blocks = parse_reg_query_output(out);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].key_path,
            "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Trae");
  // Value names are stored in lower case. In the second block DisplayName and displayname
  // therefore share one key, and the later "Second Name" replaces "First".
  EXPECT_EQ(blocks[0].values.at("displayname"), "Trae");
  EXPECT_EQ(blocks[0].values.at("installlocation"),
            "C:\\Users\\ann\\AppData\\Local\\Programs\\Trae\\");
  EXPECT_EQ(blocks[0].values.at("estimatedsize"), "0x1234");
  // A value with no data is left out altogether, so callers meet a missing key and not an empty
  // string.
  EXPECT_FALSE(blocks[0].values.count("empty"));
  EXPECT_EQ(blocks[1].values.at("displayname"), "Second Name");
  // Error text contains no key line, so a failed query reads as no blocks.
  EXPECT_TRUE(parse_reg_query_output(
                  "ERROR: The system was unable to find the specified registry key or value.\r\n")
                  .empty());
}

TEST(UninstallEvidence, NameFiltersAndWhereTheEvidenceComesFrom) {
  TempHome home;
  // This file has to exist under the temp home: it is the expected evidence for the quoted icon
  // and for the "~/" icon, which expands to the same path.
  auto icon = home.path() / "Programs" / "Kimi" / "kimi.exe";
  write_text(icon, "MZ");
  auto block = [](std::string key, std::map<std::string, std::string> values) {
    return UninstallBlock{std::move(key), std::move(values)};
  };
  std::vector<UninstallBlock> blocks = {
      block("HKEY\\Trae", {{"displayname", "Trae"}, {"installlocation", "C:\\Trae"}}),
      block("HKEY\\TraeNoLoc", {{"displayname", "Trae CN"}}),
      block("HKEY\\Icon", {{"displayname", "Kimi"}, {"displayicon", "\"" + icon.string() + "\""}}),
      block("HKEY\\IconIndex", {{"displayname", "Qoder"}, {"displayicon", icon.string() + ",0"}}),
      block("HKEY\\Uninst", {{"displayname", "Cursor Uninstaller"}}),
      block("HKEY\\Svc", {{"displayname", "Claude Update Service"}}),
      block("HKEY\\Rt", {{"displayname", "Codex Runtime"}}),
      block("HKEY\\Short", {{"displayname", "q"}}),
      block("HKEY\\NoName", {{"installlocation", "C:\\x"}}),
      block("HKEY\\Other", {{"displayname", "Notepad++"}}),
      block("HKEY\\Placeholder",
            {{"displayname", "Doubao"}, {"displayicon", "~/Programs/Kimi/kimi.exe"}}),
  };
  // Eleven blocks go in and five come out. Uninstallers, update services, runtimes, one-letter
  // names, missing names and unrelated programs are dropped.
  auto ev = uninstall_evidence(blocks);
  // The place is the install location or a usable icon path, otherwise the key path. The icon with
  // ",0" appended is not taken as a path, so Qoder falls back to its key.
  std::vector<AgentEvidence> want = {
      {"Trae", "C:\\Trae", "注册表卸载项"},      {"Trae CN", "HKEY\\TraeNoLoc", "注册表卸载项"},
      {"Kimi", icon.string(), "注册表卸载项"},   {"Qoder", "HKEY\\IconIndex", "注册表卸载项"},
      {"Doubao", icon.string(), "注册表卸载项"},
  };
  EXPECT_EQ(ev, want);
}

TEST(DpkgStatus, OnlyInstalledPackagesInFileOrder) {
  // An indented line continues the field above it, so " Package: not-a-field" must not rename
  // cursor. The last paragraph has CRLF ends and no blank line after it, and must still be
  // emitted.
  const char* status =
      "Package: cursor\n"
      "Status: install ok installed\n"
      "Description: editor\n"
      " Package: not-a-field\n"
      "\n"
      "Package: claude-desktop\n"
      "Status: deinstall ok config-files\n"
      "\n"
      "Package: code\r\n"
      "Architecture: amd64\r\n"
      "Section: contrib/editors\r\n"
      "Status: install ok installed\r\n";
  // A field the paragraph lacks stays an empty string, as cursor's architecture and section do.
  // The package whose state is "deinstall" is gone although its settings remain.
  EXPECT_EQ(parse_dpkg_status(status),
            (std::vector<DpkgPackage>{{"cursor", "", ""}, {"code", "amd64", "contrib/editors"}}));
}

TEST(DpkgStatus, LibrariesDevelopmentDocumentationAndDataAreNotApplications) {
  // The section decides when it is telling, even behind an area prefix as in "non-free/doc".
  // Otherwise the name does, through endings such as -dev or a lib prefix with a version. Neither
  // the section "devel" nor a lib prefix alone is enough, as cursor and libreoffice-cursor-theme
  // show.
  struct Case {
    DpkgPackage package;
    bool support;
  };
  const Case cases[] = {
      {{"libxcursor1", "amd64", "libs"}, true},
      {{"libwayland-cursor0", "amd64", ""}, true},  // no section: the name's version tells
      {{"libxcb-cursor0", "amd64", ""}, true},
      {{"libcodex2t64", "amd64", ""}, true},
      {{"libxcursor-dev", "amd64", "libdevel"}, true},
      {{"cursor-dev", "all", ""}, true},
      {{"claude-doc", "all", ""}, true},
      {{"kimi-data", "all", ""}, true},
      {{"trae-common", "all", ""}, true},
      {{"codex-dbgsym", "amd64", ""}, true},
      {{"qwen-manual", "all", "non-free/doc"}, true},
      {{"cursor", "amd64", "devel"}, false},
      {{"claude-code", "all", ""}, false},
      {{"libreoffice-cursor-theme", "all", "x11"}, false},
  };
  // The package name is printed on failure, since the loop would otherwise not tell which row
  // broke.
  for (const auto& c : cases) EXPECT_EQ(is_support_package(c.package), c.support) << c.package.name;
}

// ---- application entries ----

TEST(DesktopEntry, MainGroupKeysAndTheProgramOfExec) {
  auto e = parse_desktop_entry(
      "# comment\n[Desktop Entry]\nName=Cursor\nName[zh_CN]=光标\nExec=\"/opt/My Apps/cursor\" "
      "--no-sandbox %F\n"
      "Path=/opt/cursor\nHidden=false\n[Desktop Action new]\nName=New Window\nExec=other\n");
  ASSERT_TRUE(e);
  // Name[zh_CN] is a key of its own, and the keys of the later action group are ignored, so
  // neither replaces this name.
  EXPECT_EQ(e->name, "Cursor");
  EXPECT_EQ(e->exec, "\"/opt/My Apps/cursor\" --no-sandbox %F");
  EXPECT_EQ(e->path, "/opt/cursor");
  EXPECT_FALSE(e->hidden);
  EXPECT_EQ(exec_program_word(e->exec), "/opt/My Apps/cursor");
  // A leading env and its assignments are stepped over, including a quoted value with a space, to
  // reach the real program.
  EXPECT_EQ(exec_program_word("env FOO=1 BAR=\"x y\" claude --resume"), "claude");
  // This function does not decode \s. The parser has already turned it into a space by the time
  // Exec is stored, as the "spaced" entry below shows.
  EXPECT_EQ(exec_program_word("kimi\\sdesktop %U"), "kimi\\sdesktop");
  EXPECT_EQ(exec_program_word(""), "");
  // Keys outside the main group do not make an entry, so the result is empty and not an entry with
  // blank fields.
  EXPECT_FALSE(parse_desktop_entry("Name=No group\n"));
  auto spaced = parse_desktop_entry("[Desktop Entry]\nExec=kimi\\sdesktop %U\nHidden=true\n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->exec, "kimi desktop %U");
  EXPECT_TRUE(spaced->hidden);
}

TEST(DesktopEntry, ProgramResolvesThroughPathOrAnAbsolutePath) {
  TempHome home;
  make_program(home.path() / "bin" / "claude");
  PathIndex index{{"claude", (home.path() / "bin" / "claude").string()}};
  // The program word "Claude" is looked up in lower case, which is how the index stores its keys.
  DesktopEntry by_name{"Claude", "Claude %U", "", "", false};
  EXPECT_EQ(resolve_entry_program(by_name, index), (home.path() / "bin" / "claude").string());
  // Quoted, as a desktop entry writes a path that may hold a space (the temp folder's may).
  DesktopEntry absolute{"Claude", "\"" + (home.path() / "bin" / "claude").string() + "\"", "", "",
                        false};
  // The empty index shows that an absolute path is checked on disk and needs no lookup.
  EXPECT_EQ(resolve_entry_program(absolute, {}), (home.path() / "bin" / "claude").string());
  // A missing absolute path does not fall back to its last component, although the index does hold
  // "claude".
  DesktopEntry missing{"Claude", "/nowhere/claude", "", "", false};
  EXPECT_EQ(resolve_entry_program(missing, index), std::nullopt);
  // A path with a slash that is not absolute has no known base folder, so it resolves to nothing.
  DesktopEntry relative{"Claude", "bin/claude", "", "", false};
  EXPECT_EQ(resolve_entry_program(relative, index), std::nullopt);
  // Here the program word is the launcher flatpak, not the application it runs, so it must not be
  // reported even though the index knows it.
  DesktopEntry flatpak{"Zed", "/usr/bin/flatpak run dev.zed.Zed", "", "", false};
  EXPECT_EQ(resolve_entry_program(flatpak, {{"flatpak", "/usr/bin/flatpak"}}), std::nullopt);
}

// ---- shortcut files (pure carving) ----

std::string utf16le(const std::string& ascii) {
  // Correct for ASCII input only: each byte becomes a low byte followed by a zero high byte.
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(ShortcutCarving, Utf16RunsFromBothOffsetsThenAscii) {
  // Explicit lengths keep the zero bytes, which would otherwise end the literals. The header takes
  // 4 bytes, the path 52, the two separators 2 and the "x" 1, so "abcdef" starts at offset 59.
  // That is odd, and a pass over even offsets alone would miss it.
  std::string bytes = std::string("L\0\0\0", 4) + utf16le("C:\\Tools\\Claude\\claude.exe") +
                      std::string("\x01\x02", 2) + "x" + utf16le("abcdef") +
                      std::string("\x05", 1) + "plain-ascii-target.exe" + std::string("\x00", 1);
  auto c = carve_shortcut_strings(bytes);
  // This is a lower bound, because the separate passes may also report other runs; the checks
  // below look for the ones that matter.
  ASSERT_GE(c.size(), 3u);
  EXPECT_NE(std::find(c.begin(), c.end(), "C:\\Tools\\Claude\\claude.exe"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "abcdef"), c.end());  // offset 1 after the odd "x"
  // The ASCII pass comes after both UTF-16 passes, which is why this run is last.
  EXPECT_EQ(c.back(), "plain-ascii-target.exe");
  // Runs shorter than 6 units (UTF-16) or 8 bytes (ASCII) are not candidates.
  EXPECT_TRUE(
      carve_shortcut_strings(utf16le("short") + std::string("\x01", 1) + "seven77").empty());
}

TEST(ShortcutCarving, FirstExistingProgramWins) {
  TempHome home;
  ::setenv("LOCALAPPDATA", (home.path() / "Local").c_str(), 1);
  auto target = home.path() / "Local" / "Kimi" / "kimi.exe";
  write_text(target, "MZ");
  // The existence test is passed in, so the picker itself decides only on the form of a candidate,
  // the expansion of %LOCALAPPDATA% and the order.
  auto exists = [](const std::string& p) { return fs::exists(p); };
  std::vector<std::string> candidates = {"  \0C:\\Nope\\x.exe", "readme.txt",
                                         "%LOCALAPPDATA%/Kimi/kimi.EXE",
                                         "%LOCALAPPDATA%/Kimi/kimi.exe"};
  // Case of the extension is free, the path itself must exist as written.
  write_text(home.path() / "Local" / "Kimi" / "kimi.EXE", "MZ");
  // Both spellings exist on disk, so the earlier candidate, kimi.EXE, wins by its position in the
  // list.
  EXPECT_EQ(pick_shortcut_target(candidates, exists),
            (home.path() / "Local" / "Kimi" / "kimi.EXE").string());
  // A bare extension and a path that does not exist leave no target, which is reported as an empty
  // string.
  EXPECT_EQ(pick_shortcut_target({".exe", "C:\\中文\\a.exe"}, exists), "");
}

// ---- menus and desktops of this platform ----

TEST(ScanShortcuts, EntriesNamingAgentsGiveTheirProgramOrTheirOwnPath) {
  FixtureMachine m;
  make_program(m.bin1 / "claude");
  PathIndex index{{"claude", (m.bin1 / "claude").string()}};
  auto apps = m.roots.user_menu_dirs[0];
  // Exec resolves through the index, so the evidence is the program and not this entry file.
  write_text(apps / "claude.desktop", "[Desktop Entry]\nName=Claude\nExec=claude %U\n");
  // The extension matches in any letter case. The Exec target does not exist, so the entry's own
  // path becomes the evidence.
  write_text(apps / "x" / "trae.DESKTOP", "[Desktop Entry]\nName=Trae CN\nExec=/opt/none/trae\n");
  write_text(apps / "notes.desktop", "[Desktop Entry]\nName=Notes\nExec=notes\n");
  // Kimi is a name that would count, so its absence below is due to Hidden=true.
  write_text(apps / "gone.desktop", "[Desktop Entry]\nName=Kimi\nExec=kimi\nHidden=true\n");
  // A file name that is nothing but the extension is not an entry, whatever it contains.
  write_text(apps / ".desktop", "[Desktop Entry]\nName=Codex\n");
  write_text(apps / "codex.txt", "[Desktop Entry]\nName=Codex\n");
  write_text(apps / "a" / "b" / "c" / "qoder.desktop",
             "[Desktop Entry]\nName=Qoder\n");  // depth 3: found
  write_text(apps / "a" / "b" / "c" / "d" / "kimi.desktop",
             "[Desktop Entry]\nName=Kimi\n");  // depth 4: not
  // Without a Name key the file name minus its extension is used, here "nameless-cursor".
  write_text(apps / "nameless-cursor.desktop", "[Desktop Entry]\nExec=cursor\n");
  std::vector<AgentEvidence> out;
  scan_shortcuts(apps, out, index);
  // Folder listings come in no fixed order, so the results are sorted before the whole vectors are
  // compared.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<AgentEvidence> want = {
      {"Claude", (m.bin1 / "claude").string(), "开始菜单"},
      {"Qoder", (apps / "a" / "b" / "c" / "qoder.desktop").string(), "开始菜单"},
      {"Trae CN", (apps / "x" / "trae.DESKTOP").string(), "开始菜单"},
      {"nameless-cursor", (apps / "nameless-cursor.desktop").string(), "开始菜单"},
  };
  EXPECT_EQ(out, want);
}

// ---- installed applications of this platform ----

TEST(InstalledApplications, PackagesFlatpaksAndEntriesInSourceOrder) {
  FixtureMachine m;
  // One of these three packages may count: trae-updater is installed but fails the name filter,
  // and kimi matches by name but is no longer installed.
  write_text(m.roots.dpkg_status,
             "Package: cursor\nStatus: install ok installed\n\nPackage: trae-updater\nStatus: "
             "install ok installed\n\n"
             "Package: kimi\nStatus: deinstall ok config-files\n");
  // The listed application entry makes cursor an application. The evidence is this list file, not
  // the path written inside it.
  write_text(
      m.roots.dpkg_info_dir / "cursor.list",
      "/.\n/usr\n/usr/share\n/usr/share/applications\n/usr/share/applications/cursor.desktop\n");
  write_text(m.roots.dpkg_info_dir / "trae-updater.list", "/usr/share/applications/trae.desktop\n");
  write_text(m.roots.dpkg_info_dir / "kimi.list", "/usr/share/applications/kimi.desktop\n");
  auto flat = m.roots.flatpak_app_dirs[0] / "dev.qoder.Qoder";
  // The exported entry supplies the display name "Qoder", while the evidence stays the
  // application's folder.
  write_text(
      flat / "current" / "active" / "export" / "share" / "applications" / "dev.qoder.Qoder.desktop",
      "[Desktop Entry]\nName=Qoder\n");
  // With no exported entry the name is the last part of the id, so "io.github.kimi" gives "kimi".
  fs::create_directories(m.roots.flatpak_app_dirs[1] / "io.github.kimi");
  make_program(m.bin1 / "codex");
  write_text(m.roots.system_menu_dirs[1] / "codex.desktop",
             "[Desktop Entry]\nName=Codex\nExec=codex\n");
  // This entry has no Exec, so its Path value serves as the place.
  write_text(m.roots.system_menu_dirs[1] / "claude.desktop",
             "[Desktop Entry]\nName=Claude\nPath=/opt/claude\n");
  PathIndex index{{"codex", (m.bin1 / "codex").string()}};
  auto ev = probe_installed_applications(m.roots, index);
  std::vector<AgentEvidence> want = {
      {"cursor", (m.roots.dpkg_info_dir / "cursor.list").string(), "注册表卸载项"},
      {"Qoder", flat.string(), "注册表卸载项"},
      {"kimi", (m.roots.flatpak_app_dirs[1] / "io.github.kimi").string(), "注册表卸载项"},
  };
  // Guards the iterator arithmetic below, which would run past the end of a shorter result.
  ASSERT_GE(ev.size(), 3u);
  // Packages come before flatpaks and flatpaks before menu entries. The first three can be
  // compared unsorted because each comes from a different source or folder.
  EXPECT_EQ(std::vector<AgentEvidence>(ev.begin(), ev.begin() + 3), want);
  std::vector<AgentEvidence> entries(ev.begin() + 3, ev.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<AgentEvidence> want_entries = {
      {"Claude", "/opt/claude", "注册表卸载项"},
      {"Codex", (m.bin1 / "codex").string(), "注册表卸载项"},
  };
  EXPECT_EQ(entries, want_entries);
}

// A desktop's package database holds far more libraries than applications; only packages
// that install a program on PATH or an application entry are installed applications, and
// their evidence is always a file that exists, whichever form their file list takes.
TEST(InstalledApplications, PackagesCountOnlyAsApplicationsWithARealFileAsEvidence) {
  FixtureMachine m;
  const fs::path info = m.roots.dpkg_info_dir;
  make_program(m.bin1 / "codex");
  make_program(m.bin2 / "claude");
  // On PATH through a link, as a package's /usr/bin entry usually is.
  make_program(m.sys / "opt" / "kimi" / "kimi");
  // The index records the link's path and not its target, which decides the evidence expected for
  // kimi.
  fs::create_symlink(m.sys / "opt" / "kimi" / "kimi", m.bin1 / "kimi");
  PathIndex index;
  index_path_programs(index, *m.roots.path_list);
  // Builds one status paragraph. The closing blank line separates it from the next, and extra must
  // end in a newline to keep Description on its own line.
  auto status = [](std::string name, std::string arch, std::string extra = "") {
    return "Package: " + name + "\nStatus: install ok installed\nArchitecture: " + arch + "\n" +
           extra + "Description: x\n\n";
  };
  write_text(m.roots.dpkg_status,
             status("libxcursor1", "amd64", "Multi-Arch: same\nSection: libs\n") +
                 status("libwayland-cursor0", "amd64") + status("libxcursor-dev", "amd64") +
                 status("cursor-doc", "all") + status("claude-common", "all") +
                 status("codex", "amd64", "Multi-Arch: same\n") + status("cursor", "amd64") +
                 status("kimi", "amd64") + status("claude", "all") + status("qoder", "amd64") +
                 status("qwen-notes", "all"));
  // A list file is named either name.list or name:arch.list, and both forms have to be found.
  write_text(info / "libxcursor1:amd64.list", "/usr/lib/x86_64-linux-gnu/libXcursor.so.1\n");
  write_text(info / "libwayland-cursor0:amd64.list", "/usr/lib/libwayland-cursor.so.0\n");
  write_text(info / "libxcursor-dev:amd64.list", "/usr/include/X11/Xcursor/Xcursor.h\n");
  // This entry and the PATH program listed for claude-common would each qualify a package, so both
  // are absent only because support packages are ruled out by name.
  write_text(info / "cursor-doc.list", "/usr/share/applications/cursor-doc.desktop\n");
  write_text(info / "claude-common.list", (m.bin2 / "claude").string() + "\n");
  // Applications: a program on PATH in the per-architecture form, an application entry,
  // a program reached through a link, and both at once.
  write_text(info / "codex:amd64.list",
             "/.\n" + m.bin1.string() + "\n" + (m.bin1 / "codex").string() + "\n");
  // The first path is not a program on PATH, so the application entry is what qualifies cursor.
  write_text(info / "cursor.list",
             "/usr/share/cursor/cursor\n/usr/share/applications/cursor.desktop\n");
  // Both the real file and the link are listed, but only the link lies in a PATH folder, so the
  // evidence is the link.
  write_text(info / "kimi.list",
             (m.sys / "opt" / "kimi" / "kimi").string() + "\n" + (m.bin1 / "kimi").string() + "\n");
  // The program on PATH is preferred to the list file as evidence, even though the application
  // entry is listed first.
  write_text(info / "claude.list",
             "/usr/share/applications/claude.desktop\n" + (m.bin2 / "claude").string() + "\n");
  // No file list at all, and a package that installs neither.
  write_text(info / "qwen-notes.list", "/usr/share/qwen-notes/README\n");

  // The order is that of the status file. qoder is missing because it has no list file, and
  // qwen-notes because its list names neither a program nor an entry.
  std::vector<AgentEvidence> want = {
      {"codex", (m.bin1 / "codex").string(), "注册表卸载项"},
      {"cursor", (info / "cursor.list").string(), "注册表卸载项"},
      {"kimi", (m.bin1 / "kimi").string(), "注册表卸载项"},
      {"claude", (m.bin2 / "claude").string(), "注册表卸载项"},
  };
  // Packages are put into the same block form as registry keys, so one name filter serves both.
  EXPECT_EQ(uninstall_evidence(dpkg_blocks(m.roots, index)), want);
}

// ---- processes ----

TEST(TasklistParser, ImageNamesOfQuotedLines) {
  const char* out =
      "\r\n"
      "\"Trae.exe\",\"1234\",\"Console\",\"1\",\"120,000 K\"\r\n"
      "  \"Cursor.Exe\",\"99\"\n"
      "INFO: No tasks are running\r\n"
      "\"unterminated\r\n";
  // Only the first quoted field is kept, with its letter case. Blank lines, notices and a quote
  // that never closes give no name.
  EXPECT_EQ(parse_tasklist_csv(out), (std::vector<std::string>{"Trae.exe", "Cursor.Exe"}));
  // Removing the suffix is case-sensitive: "Trae.exe" is shown as "Trae", but "Cursor.Exe" stays
  // whole. The place keeps the full image name in both cases.
  std::vector<AgentEvidence> want = {
      {"Trae", "process:Trae.exe", "运行进程"},
      {"Cursor.Exe", "process:Cursor.Exe", "运行进程"},
  };
  EXPECT_EQ(process_evidence({"Trae.exe", "Cursor.Exe", "TraeUpdater.exe", "notepad.exe"}), want);
}

TEST(ProcessNames, ArgvZeroBasenameElseCommInPidOrder) {
  TempHome home;
  auto proc = home.path() / "proc";
  // The length of 31 covers 21 characters of path, 8 of argument and two zero bytes. The basename
  // of the first argument wins over "node", the name of the interpreter.
  make_process(proc, 100, std::string("/usr/local/bin/claude\0--resume\0", 31), "node\n");
  make_process(proc, 20, std::string("", 0),
               "kworker/0:1\n");  // kernel threads have no command line
  make_process(proc, 3000, std::string("codex\0", 6), "codex\n");
  make_process(proc, 7, std::string("/opt/Cursor/cursor\0", 19), "cursor\n");
  // Folder names that are not numbers are passed over, so this text never shows up as a process.
  write_text(proc / "self" / "cmdline", "ignored");
  write_text(proc / "uptime", "1 2");
  fs::create_directories(proc / "55");  // a process that went away
  // Process ids sort as numbers: 7, 20, 100, 3000. As text, 100 would come first. The kernel
  // thread's name keeps its slash, since the basename is taken from a command line and not from
  // comm.
  EXPECT_EQ(platform::running_process_names(proc),
            (std::vector<std::string>{"cursor", "kworker/0:1", "claude", "codex"}));
  std::vector<AgentEvidence> want = {
      {"cursor", "process:cursor", "运行进程"},
      {"claude", "process:claude", "运行进程"},
      {"codex", "process:codex", "运行进程"},
  };
  EXPECT_EQ(list_running_processes(proc), want);
  // A missing process root gives an empty list and not an error.
  EXPECT_TRUE(list_running_processes(home.path() / "no-proc").empty());
}

TEST(ProcessNames, TheRealProcRootShowsThisTestProgram) {
  auto names = platform::running_process_names(platform::process_table());
  // This name has 20 characters and Linux cuts comm at 15, so it can match only through the
  // command line. Renaming the test binary breaks this check.
  EXPECT_NE(std::find(names.begin(), names.end(), "palimar_agents_tests"), names.end());
}

}  // namespace
}  // namespace palimar::agents

namespace palimar::agents {
namespace {

TEST(RunHiddenCapture, OutputAsTextNothingWhenTheProgramIsMissingAndBoundedInTime) {
  // The shell's printf emits the byte 0xFF, which is not valid UTF-8 and comes back as the
  // three-byte replacement character. Error output is left out, and exit status 4 does not discard
  // the text.
  EXPECT_EQ(run_hidden_capture("/bin/sh", {"-c", "printf 'ok\\377'; echo err >&2; exit 4"}),
            "ok\xEF\xBF\xBD");
  // A program that cannot be started looks the same as one that printed nothing.
  EXPECT_EQ(run_hidden_capture("palimar-no-such-helper", {"query"}), "");
  // exec makes sleep replace the shell, so no child is left holding the output pipe once the
  // process is stopped. What was printed before the 200 ms limit is kept.
  EXPECT_EQ(run_hidden_capture("/bin/sh", {"-c", "echo early; exec sleep 30"},
                               std::chrono::milliseconds(200)),
            "early\n");
}

}  // namespace
}  // namespace palimar::agents
