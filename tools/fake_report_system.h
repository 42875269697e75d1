// A ReportSystem for tests: a given environment, canned command answers, a fixed
// clock and a chosen systemd state. Commands without an answer are "not found".
#pragma once

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "tools/report_system.h"

namespace kvttools::testing {

class FakeRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    const auto found = answers.find(argv.empty() ? "" : argv[0]);
    if (found == answers.end()) {
      CommandResult missing;
      missing.startError = ENOENT;
      return missing;
    }
    return found->second;
  }
  void answer(const std::string& program, const std::string& output) {
    CommandResult r;
    r.started = true;
    r.exitStatus = 0;
    r.output = output;
    answers[program] = r;
  }

  std::map<std::string, CommandResult> answers;  // by program name
  std::vector<std::string> calls;
};

class FakeReportSystem : public ReportSystem {
 public:
  const char* env(const char* name) const override {
    const auto found = vars.find(name);
    return found == vars.end() ? nullptr : found->second.c_str();
  }
  CommandRunner& commands() override { return runner; }
  bool systemdRunning() const override { return systemd; }
  std::time_t now() const override { return 0; }

  std::map<std::string, std::string> vars;
  FakeRunner runner;
  bool systemd = true;
};

}  // namespace kvttools::testing
