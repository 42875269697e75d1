#include "ntshim/accounts/secret_wipe.h"
#include "loginsvc/tll_requests.h"

#include <arpa/inet.h>
#include <string.h>
#include <time.h>

#include <cstring>
#include <exception>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_refusals.h"
#include "loginsvc/tll_service.h"
#include "loginsvc/tll_settings.h"
#include "loginsvc/tll_user_data.h"
#include "ntshim/accounts/accounts.h"
#include "signon/signon_password_check.h"

namespace tlld {
namespace {

// The code an exception report carries for a failure of the C++ run time.
constexpr unsigned long kExceptionCode = 0xE06D7363;

bool logging() { return tllSettings().options.logConnections; }

Outcome doAnnounce(ConnectionState& c, ReplyBatch& replies, const RequestHeader& h) {
  // A terminal announces once per sign-on; a connection that keeps announcing is
  // only holding its place.
  const int maxAnnounces = tllSettings().limits.maxAnnounces;
  if (++c.announces > maxAnnounces) {
    tllLog(TLL7163, c.client.c_str(), maxAnnounces);
    replies.error(kErrSystem, nullptr);
    return {kErrSystem, true};
  }
  if (h.minor != 2) {
    tllLog(TLL7025, static_cast<int>(h.minor));
    replies.error(kErrInvalidMinor, nullptr);
    return {kErrInvalidMinor, false};
  }
  if (h.dataLength != 0) {
    tllLog(TLL7027, c.client.c_str(), static_cast<int>(h.dataLength));
    replies.error(kErrInvalidLength, nullptr);
    return {kErrInvalidLength, false};
  }
  // The seed must never be 0, which means "no announce" to the next request.
  c.seed = static_cast<std::uint32_t>(::time(nullptr));
  if (c.seed == 0) c.seed = 1;
  if (logging()) tllLog(TLL7053, c.client.c_str());
  const int rc = replies.announce(2, c.seed);
  if (rc == 0 && logging()) tllLog(TLL7043, "DO_ANNOUNCE", c.client.c_str(), 0);
  return {rc, false};
}

void addMountReply(const ConnectionState& c, ReplyBatch& replies, const MountDescription& m,
                   const char* variable) {
  if (logging()) {
    const int message = m.type == kMountTftp ? TLL7019 : m.type == kMountRfs ? TLL7048 : TLL7017;
    tllLog(message, c.client.c_str(), m.server.c_str(), m.path.c_str(), variable);
  }
  replies.mount(m.type, m.server.c_str(), m.path.c_str(), variable);
}

// Descrambles (with a seed) and splits the authentication data, logging and answering
// nothing: 0, or the message number of the fault with the error code in *error.
int decodeAuthData(const ConnectionState& c, const RequestHeader& h, const std::uint8_t* data,
                   AuthData& auth, int* error) {
  std::uint8_t plain[kMaxAuthDataLength];
  if (c.seed != 0) {
    if (descrambleUserData(h.dataLength, plain, data, c.seed) != 0) {
      ntshim::wipeSecret(plain, sizeof plain);
      *error = kErrCorruptedData;
      return TLL7047;
    }
  } else {
    std::memcpy(plain, data, h.dataLength);
  }
  const int fault = splitAuthData(plain, h.dataLength, c.seed != 0, auth, error);
  ntshim::wipeSecret(plain, sizeof plain);
  return fault;
}

// decodeAuthData, the fault logged and answered: 0, or the error code answered.
int decodeAuthentication(ConnectionState& c, ReplyBatch& replies, const RequestHeader& h,
                         const std::uint8_t* data, AuthData& auth) {
  int error = 0;
  const int fault = decodeAuthData(c, h, data, auth, &error);
  if (fault == 0) return 0;
  if (fault == TLL7047) {
    tllLog(TLL7047, c.client.c_str());
  } else {
    tllLog(fault);
  }
  replies.error(error, nullptr);
  return error;
}

Outcome processAuthentication(ConnectionState& c, ReplyBatch& replies, const RequestHeader& h,
                              const std::uint8_t* data) {
  const ServiceSettings& settings = tllSettings();
  if (!wantsData(h)) {
    tllLog(TLL7027, c.client.c_str(), static_cast<int>(h.dataLength));
    replies.error(kErrInvalidLength, nullptr);
    return {kErrInvalidLength, false};
  }
  AuthData auth;
  if (const int rc = decodeAuthentication(c, replies, h, data, auth); rc != 0)
    return {rc, true};

  UserData user;
  int rc = kErrSystem;
  try {
    rc = GetUserData(auth.user, auth.password, auth.newPassword, c.address, settings.serverData,
                     user);
  } catch (const std::exception&) {
    tllReportException("GetUserData", kExceptionCode);
  }
  if (rc != 0) {
    // A refused sign-on has its record already (TLL7138, TLL7139, TLL7160 ...): one
    // record per failure. Anything else is said once more with the code answered, and
    // whether the password was right: then the fault is the service's, not the user's.
    if (user.passwordRight) {
      tllLog(TLL7168, auth.user.c_str(), rc);
    } else if (!isFailedSignOn(rc)) {
      tllLog(TLL7015, auth.user.c_str(), rc);
    }
    replies.error(rc, "");
    return {rc, false, user.passwordChecked};
  }
  replies.idPosix(user.uid, user.gid);
  if (logging())
    tllLog(TLL7016, c.client.c_str(), static_cast<int>(user.uid), static_cast<int>(user.gid));
  auto env = [&](const char* name, const std::string& value) {
    if (logging()) tllLog(TLL7018, c.client.c_str(), name, value.c_str());
    replies.env(1, name, value.c_str());
  };
  env("USER", user.user);
  env("GROUP", user.group);
  if (!user.lang.empty()) env("LANG", user.lang);
  for (const auto& [name, value] : user.extraEnv) env(name.c_str(), value);
  addMountReply(c, replies, user.home, "HOME");
  addMountReply(c, replies, user.userConfig, "KVT_USERCONFIG_SERVER");
  addMountReply(c, replies, user.prodSysDefaults, "KVT_PROD_SYSDEFAULTS");
  return {0, false, true};
}

Outcome doAuthenticate(ConnectionState& c, ReplyBatch& replies, const RequestHeader& h,
                       const std::uint8_t* data) {
  Outcome o;
  if (h.minor == 1 || h.minor == 2) {
    o = processAuthentication(c, replies, h, data);
  } else {
    tllLog(TLL7025, static_cast<int>(h.minor));
    replies.error(kErrInvalidMinor, nullptr);
    o = {kErrInvalidMinor, false};
  }
  if (logging()) tllLog(TLL7028, c.client.c_str(), o.result);
  return o;
}

Outcome dispatch(ConnectionState& c, ReplyBatch& replies, const RequestHeader& h,
                 const std::uint8_t* data) {
  if (logging())
    tllLog(TLL7023, c.client.c_str(), static_cast<int>(h.clientId), static_cast<int>(h.major),
           static_cast<int>(h.minor));
  if (h.clientId != kClientTessel) {
    tllLog(TLL7026, static_cast<int>(h.clientId));
    replies.error(kErrNotTerminal, nullptr);
    return {kErrNotTerminal, true};
  }
  if (h.major == kMajorAnnounce) return doAnnounce(c, replies, h);
  if (h.major == kMajorAuthenticate) return doAuthenticate(c, replies, h, data);
  tllLog(TLL7024, static_cast<int>(h.major));
  replies.error(kErrInvalidRequest, nullptr);
  return {kErrInvalidRequest, false};
}

}  // namespace

bool wantsData(const RequestHeader& h) {
  return h.clientId == kClientTessel && h.major == kMajorAuthenticate &&
         (h.minor == 1 || h.minor == 2) && h.dataLength >= kMinAuthDataLength &&
         h.dataLength <= kMaxAuthDataLength;
}

std::string requestAccount(const ConnectionState& c, const RequestHeader& h,
                           const std::uint8_t* data) {
  if (!wantsData(h)) return {};
  AuthData auth;
  int error = 0;
  if (decodeAuthData(c, h, data, auth, &error) != 0) return {};
  return signon::accountKey(auth.user);
}

bool isFailedSignOn(int result) {
  return result == kErrAccountDisabled || result == kErrBadUserOrPassword ||
         result == kErrPasswordExpired || result == kErrNewPasswordRefused;
}

Outcome handleRequest(ConnectionState& c, const RequestHeader& h, const std::uint8_t* data,
                      bool mayWait, HeldAnswer* held, const ntshim::DeferredFailDelay* failDelay) {
  RefusalScope scope(c.address);
  HeldAnswer now;
  HeldAnswer& answer = held != nullptr ? *held : now;
  answer.delayed = false;
  Outcome o;
  try {
    o = dispatch(c, answer.replies, h, data);
  } catch (const std::exception&) {
    // A failure inside one request must never reach the process.
    tllReportException("serveConnection", kExceptionCode);
    answer.replies = ReplyBatch();
    return {kErrSystem, true};
  }
  if (o.result == 0) {
    if (logging()) tllLog(TLL7022, c.client.c_str());
    answer.replies.done();
  }
  // Every failed sign-on waits its failure delay, whether PAM was asked or not (an
  // unknown name, a name in neither group): the caller draws it, for all alike. PAM's
  // own delay (deferred by the worker, so no worker sleeps it) only says that PAM
  // counted a failure of another kind.
  if (held != nullptr && o.result != 0 &&
      ((failDelay != nullptr && failDelay->microseconds() > 0) || isFailedSignOn(o.result)))
    answer.delayed = true;
  if (held != nullptr) return o;  // the caller sends it
  return sendHeldAnswer(c, o, answer, mayWait);
}

Outcome sendHeldAnswer(ConnectionState& c, Outcome o, HeldAnswer& held, bool mayWait) {
  RefusalScope scope(c.address);
  held.delayed = false;
  // An error reply that cannot be sent is logged by the batch and changes nothing; a
  // sign-on whose replies did not all go out ends the connection.
  const int sent = held.replies.send(c.record.socket, mayWait);
  if (o.result == 0) o.result = sent;
  if (sent != 0 && !mayWait) o.close = true;
  if (o.result == kErrSystem || o.result == kErrCorruptedData) o.close = true;
  if (isFailedSignOn(o.result) && ++c.failedSignOns >= kMaxFailedAuthentications) o.close = true;
  return o;
}

}  // namespace tlld
