// The one tally of the refusals the sign-on service makes without a check (a malformed
// sign-on: no HTTP Basic header, a name with a control character ...; one refused
// unchecked because as many of its account and address wait already), each named by
// its cause, summed for the log so that a flood of
// them writes a line a minute, not a line each: per cause and address, the first
// refusal of a minute is written at once, and the others of that minute as one line
// with their count once it is over. At most `most` causes and addresses are told
// apart at once; beyond that the others are summed as "other addresses".
// Used by the event thread alone.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace webauth {

class RefusalTally {
 public:
  explicit RefusalTally(std::size_t most = 1024, long long periodMs = 60000)
      : most_(most), periodMs_(periodMs) {}

  // A refusal for `cause` of a sign-on from `address` (`latest` names its account, as
  // the log writes it): the lines to write now.
  std::vector<std::string> count(const std::string& cause, const std::string& address,
                                 const std::string& latest, long long nowMs);
  // The sums whose minute is over at `nowMs`: the lines to write.
  std::vector<std::string> due(long long nowMs);
  // When `due` has something to write next (a minute from now when nothing waits).
  [[nodiscard]] long long nextDueMs(long long nowMs) const;

 private:
  struct Sum {
    long long sinceMs = 0;  // the start of its minute (its last line)
    std::size_t more = 0;   // refused since, not written yet
    std::string latest;
  };
  static std::string line(const std::pair<std::string, std::string>& key, const Sum& sum);

  const std::size_t most_;
  const long long periodMs_;
  std::map<std::pair<std::string, std::string>, Sum> sums_;  // by cause and address
};

}  // namespace webauth
