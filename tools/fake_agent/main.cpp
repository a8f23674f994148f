// A fake agent program. It records how it was started (argv, working folder,
// environment, standard input) as one JSON object in $FAKE_AGENT_RECORD, then plays the
// scenario file $FAKE_AGENT_SCENARIO, one directive per line:
//
//   out TEXT        TEXT and a newline on standard output
//   err TEXT        the same on standard error
//   raw HEX         bytes given in hex on standard output, nothing added
//   big N           a line of N "a" characters on standard output
//   sleep MS        pause
//   grandchild MS   fork a child that keeps standard output open for MS, then prints
//                   "grandchild-late"; its pid goes to $FAKE_AGENT_RECORD.grandchild
//   usage TEXT      write TEXT into the file named after --usage-output-file
//   cat PATH        copy a file to standard output
//   exit CODE       end now with CODE
//
// Without a scenario it prints nothing and exits 0.
//
// Started as a resident agent ("app-server", "acp", "--acp", or with "--input-format"),
// it plays $FAKE_AGENT_RESIDENT instead: it records how it was started in
// $FAKE_AGENT_RECORD.resident, appends every line it reads to $FAKE_AGENT_RECORD.lines as
// it arrives, and answers each JSON line by its "method" (Claude's user messages count as
// the method "user") with the block under the matching "on" line:
//
//   start           a block played once at start, before anything is read
//   on METHOD       the block played for every line of that method
//   send JSON       the line as is; $ID becomes the request's id (JSON), $RID its
//                   "request_id" (Claude's control requests), $N a counter
//                   of this process's own requests, starting at 1000
//   await           reads until the answer to the last request sent with $N arrives
//   sleep MS, raw HEX, exit CODE, grandchild MS   as above
//
// Without $FAKE_AGENT_RESIDENT a resident Codex, OpenCode or Copilot exits at once (so the
// one-shot path is taken), and a resident Claude reads one user message, records its text
// as the standard input and plays the one-shot scenario.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void write_out(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w <= 0) std::exit(3);
    done += static_cast<size_t>(w);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

bool is_resident(const std::vector<std::string>& args) {
  if (args.size() > 1 && (args[1] == "app-server" || args[1] == "acp" || args[1] == "--acp")) {
    return true;
  }
  for (const auto& a : args) {
    if (a == "--input-format") return true;
  }
  return false;
}

nlohmann::json describe(const std::vector<std::string>& args, const std::string& input) {
  nlohmann::json r;
  r["argv"] = args;
  char cwd[4096];
  r["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  r["stdin"] = input;
  nlohmann::json env = nlohmann::json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  r["env"] = env;
  r["pid"] = ::getpid();
  return r;
}

void write_record(const std::string& path, const nlohmann::json& r) {
  std::ofstream(path + ".tmp") << r.dump() << "\n";
  std::rename((path + ".tmp").c_str(), path.c_str());
}

bool read_line(std::string& line) {
  line.clear();
  char c;
  while (true) {
    ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

struct Resident {
  std::map<std::string, std::vector<std::string>> blocks;
  std::vector<std::string> start;
  std::deque<std::string> queued;
  std::string lines_path;
  int counter = 999;
  int last_asked = -1;

  bool next_line(std::string& line) {
    if (!queued.empty()) {
      line = queued.front();
      queued.pop_front();
      return true;
    }
    if (!read_line(line)) return false;
    std::ofstream(lines_path, std::ios::app) << line << "\n";
    return true;
  }

  // Plays one block; false when it asked to exit (with the code in `code`).
  bool play(const std::vector<std::string>& block, const std::string& id, int& code,
            const std::string& rid = "null") {
    for (const auto& d : block) {
      const auto sp = d.find(' ');
      const std::string op = d.substr(0, sp);
      const std::string arg = sp == std::string::npos ? "" : d.substr(sp + 1);
      if (op == "send") {
        std::string text = replace_all(replace_all(arg, "$ID", id), "$RID", rid);
        if (text.find("$N") != std::string::npos) {
          last_asked = ++counter;
          text = replace_all(text, "$N", std::to_string(last_asked));
        }
        write_out(1, text + "\n");
      } else if (op == "await") {
        std::string line;
        while (read_line_raw(line)) {
          auto v = nlohmann::json::parse(line, nullptr, false);
          if (v.is_object() && !v.contains("method") && v.contains("id") && v["id"] == last_asked) {
            break;
          }
          queued.push_back(line);
        }
      } else if (op == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
      } else if (op == "raw") {
        write_out(1, from_hex(arg));
      } else if (op == "grandchild") {
        pid_t pid = ::fork();
        if (pid == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
          _exit(0);
        }
      } else if (op == "exit") {
        code = std::atoi(arg.c_str());
        return false;
      }
    }
    return true;
  }

  bool read_line_raw(std::string& line) {
    if (!read_line(line)) return false;
    std::ofstream(lines_path, std::ios::app) << line << "\n";
    return true;
  }
};

int resident_main(const std::vector<std::string>& args, const char* record, const char* script) {
  Resident r;
  const std::string base = record ? record : "/dev/null";
  if (record) write_record(base + ".resident", describe(args, ""));
  r.lines_path = record ? base + ".lines" : "/dev/null";
  std::ifstream in(script);
  std::string line;
  std::vector<std::string>* current = &r.start;
  while (std::getline(in, line)) {
    if (line.rfind("on ", 0) == 0) {
      current = &r.blocks[line.substr(3)];
    } else if (line == "start") {
      current = &r.start;
    } else if (!line.empty()) {
      current->push_back(line);
    }
  }
  int code = 0;
  if (!r.play(r.start, "null", code)) return code;
  while (r.next_line(line)) {
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (!v.is_object()) continue;
    std::string method;
    if (v.contains("method") && v["method"].is_string()) {
      method = v["method"].get<std::string>();
    } else if (v.contains("type") && v["type"].is_string()) {
      method = v["type"].get<std::string>();
    }
    auto it = r.blocks.find(method);
    if (it == r.blocks.end()) continue;
    const std::string id = v.contains("id") ? v["id"].dump() : "null";
    const std::string rid = v.contains("request_id") ? v["request_id"].dump() : "null";
    if (!r.play(it->second, id, code, rid)) return code;
  }
  return 0;
}

}  // namespace

int play_scenario(const std::vector<std::string>& args, const char* record);

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const char* record = std::getenv("FAKE_AGENT_RECORD");
  if (is_resident(args)) {
    if (const char* script = std::getenv("FAKE_AGENT_RESIDENT")) {
      return resident_main(args, record, script);
    }
    bool claude = false;
    for (const auto& a : args) claude = claude || a == "--input-format";
    if (!claude) return 0;
    std::string line;
    (void)read_line(line);
    auto v = nlohmann::json::parse(line, nullptr, false);
    std::string text;
    if (v.is_object() && v.contains("message") && v["message"].is_object() &&
        v["message"].contains("content") && v["message"]["content"].is_array() &&
        !v["message"]["content"].empty() && v["message"]["content"][0].contains("text")) {
      text = v["message"]["content"][0]["text"].get<std::string>();
    }
    if (record) write_record(record, describe(args, text));
    return play_scenario(args, record);
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (record) write_record(record, describe(args, input));
  return play_scenario(args, record);
}

int play_scenario(const std::vector<std::string>& args, const char* record) {
  const char* scenario = std::getenv("FAKE_AGENT_SCENARIO");
  if (!scenario) return 0;
  std::ifstream in(scenario);
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    const std::string op = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (op == "out") {
      write_out(1, arg + "\n");
    } else if (op == "err") {
      write_out(2, arg + "\n");
    } else if (op == "raw") {
      write_out(1, from_hex(arg));
    } else if (op == "big") {
      write_out(1, std::string(std::stoul(arg), 'a') + "\n");
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
    } else if (op == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
        write_out(1, "grandchild-late\n");
        _exit(0);
      }
      if (record) std::ofstream(std::string(record) + ".grandchild") << pid << "\n";
    } else if (op == "usage") {
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--usage-output-file") std::ofstream(args[i + 1]) << arg;
      }
    } else if (op == "cat") {
      std::ifstream f(arg, std::ios::binary);
      std::vector<char> buf(1 << 16);
      while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0) {
        write_out(1, std::string(buf.data(), static_cast<size_t>(f.gcount())));
      }
    } else if (op == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}
