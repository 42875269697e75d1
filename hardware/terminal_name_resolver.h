// The terminals' name-resolver file "tessel/prodbase/configs/hosts.kvt": the
// server's DNS settings and a small host table of the server's own names, in
// the statement syntax of the hardware preference files, rebuilt whole on every
// call (updateTerminalNameResolver).
//
// Where the values come from is a NameResolverSource: the default one reads the
// registry values "Domain", "NameServer" and "Hostname" of the TCP/IP
// parameters key (on Linux the registry layer answers them from the machine's
// resolver configuration unless its file holds its own) and looks names up with
// the C library's reentrant resolver calls. Tests give their own source.
//
// Loopback addresses are left out (a local stub resolver as a name server, a
// host address such as 127.0.1.1), and so is every name or alias that is not a
// valid host name (letters, digits, hyphens and dots): those are traced, never
// written.
#pragma once

#include <string>
#include <vector>

#include "foundation/kvt_string.h"

class Converter;

struct HostEntry {
  std::string officialName;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;  // dotted-decimal IPv4
};

class NameResolverSource {
 public:
  virtual ~NameResolverSource() = default;
  // A value of the TCP/IP parameters: false when it cannot be read.
  virtual bool value(const char* name, std::string& text) const = 0;
  virtual bool lookupHost(const std::string& name, HostEntry& entry) const = 0;
  virtual bool reverseLookup(const std::string& address, std::string& name) const = 0;
};

// The registry and the C library's resolver.
class SystemNameResolverSource : public NameResolverSource {
 public:
  bool value(const char* name, std::string& text) const override;
  bool lookupHost(const std::string& name, HostEntry& entry) const override;
  bool reverseLookup(const std::string& address, std::string& name) const override;
};

// The file's text from the source.
std::string composeNameResolverText(const NameResolverSource& source);

// Rewrites the file: 0, or 102 (open), 103 (write), 104 (close) with the file
// layer's code in rc; a failed write or close leaves the old file. The
// converters belong to the caller; source null means SystemNameResolverSource.
int updateTerminalNameResolver(int& rc, Converter* codeToJob, Converter* readConverter,
                               Converter* writeConverter,
                               const NameResolverSource* source = nullptr);

// 1 for a host name of letters, digits, hyphens and dots.
int isValidHostName(const std::string& name);
