// kvtmigr: the migration as a command, as the installer runs it:
//   kvtmigr [--take-old] [old-root] [install]      (kvtmigr --help: the usage)
// Exit status 0 when the migration completed or found nothing to migrate, 1 when it
// failed, 2 for a command line it does not take.
#include "migration/kvtmigr.h"

int main(int argc, char** argv) {
  return migrationCommand(argc, argv);
}
