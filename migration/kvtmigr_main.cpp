// kvtmigr: the migration as a command, as the installer runs it:
//   kvtmigr [old-root] [install]
#include "migration/kvtmigr.h"

int main(int argc, char** argv) {
  MainEXEEntry(argc, argv);
  return 0;
}
