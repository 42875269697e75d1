// The handling of one request of a terminal, once its bytes are all in: the announce,
// the authentication with its sign-on replies, and the refusals of anything else. The
// replies of a request go out together in one write.
//
// The caller (a worker of the server) owns the `ConnectionState` while it calls
// `handleRequest`; the state lives as long as its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "loginsvc/tll_protocol.h"
#include "loginsvc/tll_server.h"
#include "ntshim/accounts/accounts.h"
#include "signon/signon_client_address.h"
#include "signon/signon_history.h"

namespace tlld {

struct ConnectionState {
  ConnectionRecord record;
  std::uint32_t address = 0;  // the client's IPv4 address, host order
  // The same as every count, bound, back-off and place of the service keys it.
  signon::ClientAddress source;
  std::string client;         // the same in dotted form, for the log
  std::uint32_t seed = 0;     // 0 until an announce
  int failedSignOns = 0;
  int announces = 0;
};

// What a request left behind and what happens to the connection next.
struct Outcome {
  int result = 0;
  bool close = false;
  bool passwordChecked = false;  // PAM was asked about the password
};

// The answer to a request, held for the caller to send; a failed sign-on's is held
// back for its failure delay (signon::SignOnHistory::Attempt::failureAnswerMs).
struct HeldAnswer {
  bool delayed = false;  // a failed sign-on: sent once its failure delay is over
  ReplyBatch replies;
};

// True when the request's data bytes are read before it is handled: an authentication
// of a terminal with a length in range. Other requests leave their data unread, and
// the server reads it as the next request's header, as the protocol has it.
bool wantsData(const RequestHeader& h);

// The account an authentication's data names (descrambled with the connection's seed),
// as every count keys it (signon::accountKey: "d\ann" and "ann" are one), without
// logging or answering anything; empty when the data does not decode or the name is
// empty once its domain prefix is taken off ("", "d\"): such a sign-on names no
// account to count it under, and GetUserData refuses it before asking anything. The
// password is neither kept nor compared with anything here: only the check at its
// turn looks at it.
std::string requestAccount(const ConnectionState& c, const RequestHeader& h,
                           const std::uint8_t* data);

// Handles one request whose data (when wantsData) is `data`, `h.dataLength` bytes.
// Logs, answers and says whether the connection goes on. Without `mayWait` the
// replies are sent only as far as the socket takes them at once, and a terminal that
// has not read enough to take them is disconnected.
// With `held`, the replies go into `held`, unsent, for the caller to pass to
// sendHeldAnswer: at once unless `held->delayed`, else once the failure delay of its
// attempt is over (slept here it would hold the calling worker, which other terminals
// need); until then the terminal gets no answer and may send nothing more.
// So the caller can record what a sign-on proved before its terminal learns it.
// `failDelay` is the calling worker's hold on PAM's failure delay
// (signon::WorkerPool): what PAM asked for is waited with the held answer, not slept.
Outcome handleRequest(ConnectionState& c, const RequestHeader& h, const std::uint8_t* data,
                      bool mayWait = true, HeldAnswer* held = nullptr,
                      const ntshim::DeferredFailDelay* failDelay = nullptr);
// Sends a held answer as handleRequest would have sent it (`o` is what handleRequest
// returned) and says whether the connection goes on.
Outcome sendHeldAnswer(ConnectionState& c, Outcome o, HeldAnswer& held, bool mayWait);

// True for a result that refuses a sign-on (a wrong password, an unknown name, a name
// outside the group, an account locked, a password expired or a new one refused): it
// waits its failure delay and counts as a failure of its pair, whether the password
// was right or not, as at the web, where the answer cannot tell them apart.
[[nodiscard]] bool isFailedSignOn(int result);

}  // namespace tlld
