// The program kinds started through the remote shell and the applet viewer:
//
// KVTRSH (ApplType 3, form word "RSH") is "rsh {host} {program} [{parameters}]"
// to a host that is not the loopback host, optionally preceded by a
// "RUN xhost {host}" statement that the WINDOW check box stands for.
// KVTLPgm (ApplType 15, "LPGM") is the same statement aimed at the loopback
// host: a program the terminal starts on itself; it always writes "localhost".
// KVTLPgm also owns the loopback test with which the startup file chooses
// between the two kinds. KVTAV (ApplType 9, "AV") is
// "appletviewer {URL}".
//
// All three follow KVTPgm's constructor frame (prototype, file line, posted
// row); KVTLPgm can also be built from another element, which the startup file
// does when a posted remote-shell row names the loopback host.
#ifndef KVT_STARTUP_KVT_SHELL_PROGRAMS_H_
#define KVT_STARTUP_KVT_SHELL_PROGRAMS_H_

#include "startup/kvt_pgm.h"

class KVTLPgm : public KVTPgm {
 public:
  KVTLPgm();
  KVTLPgm(const KVTString& text, const PgmCmdType& type, const KVTString version, Converter* converter);
  KVTLPgm(const KVTElementList& posted, const PgmCmdType& type, Converter* converter);
  explicit KVTLPgm(const KVTProgram* other);
  ~KVTLPgm() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;
  // 1 when the whole host text is "localhost" or the dotted address
  // 127.0.0.1 (leading zeros allowed); a longer name that merely begins so,
  // such as "127.0.0.1.example.com", is another host.
  int isLoopback(const KVTString& host) const { return isLoopbackHost(host, loopbackName); }
  // The same test without an element: loopbackName is "localhost" in the job's
  // code page.
  static int isLoopbackHost(const KVTString& host, const KVTString& loopbackName);

 private:
  KVTString defaultMenuLabel;
  KVTString rshWord;
  KVTString loopbackName;
};

class KVTRSH : public KVTPgm {
 public:
  KVTRSH();
  KVTRSH(const KVTString& text, const PgmCmdType& type, const KVTString version, Converter* converter);
  KVTRSH(const KVTElementList& posted, const PgmCmdType& type, Converter* converter);
  ~KVTRSH() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  KVTString defaultMenuLabel;
  KVTString rshWord;
  KVTString xhostWord;
};

class KVTAV : public KVTPgm {
 public:
  KVTAV();
  KVTAV(const KVTString& text, const PgmCmdType& type, const KVTString version, Converter* converter);
  KVTAV(const KVTElementList& posted, const PgmCmdType& type, Converter* converter);
  ~KVTAV() override;

  const KVTString& buildCommand() override;
  void setUpStrings() override;

 private:
  KVTString programWord;
};

#endif  // KVT_STARTUP_KVT_SHELL_PROGRAMS_H_
