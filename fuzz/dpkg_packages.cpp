// The package database as detection reads it: the status file, then (after the first
// NUL) one package's file list, judged against a small PATH index.
#include <cstdint>
#include <string_view>

#include "agents/uninstall_probe.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view list;
  if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    list = bytes.substr(nul + 1);
    bytes = bytes.substr(0, nul);
  }
  for (const agents::DpkgPackage& p : agents::parse_dpkg_status(bytes))
    (void)agents::is_support_package(p);
  const agents::PathIndex index = {{"codex", "/usr/bin/codex"}, {"cursor", "/usr/bin/cursor"}};
  (void)agents::package_files(list, index);
  return 0;
}
