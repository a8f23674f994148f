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
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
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

}  // namespace

int main(int argc, char** argv) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const char* record = std::getenv("FAKE_AGENT_RECORD");
  std::vector<std::string> args(argv, argv + argc);
  if (record) {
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
    std::ofstream(std::string(record) + ".tmp") << r.dump() << "\n";
    std::rename((std::string(record) + ".tmp").c_str(), record);
  }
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
