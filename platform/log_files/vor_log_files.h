// vor_log_files: log and trace files named by path for vor_kvt's logs (VorLogTarget's
// log file, a trace target's own file or folder), turned over by size.
//
// Linking the library is what gives a program these files: it gives them to vor_kvt
// as it loads. A program that does not link it writes its logs to the event log and
// the standard streams only; a log or trace file it names stays off, as one that
// cannot be opened does. A named file is opened by its path as given, following links,
// so the programs that run as root or as the web account never link it: they name no
// log file, and the door check refuses the library's calls in their objects.
#pragma once
