// What the process does to itself before anything else, so secrets can leak neither through a
// core file, another process reading its memory, nor a TLS key log.
#pragma once

namespace diskwarden {

// Makes the process non-dumpable (no core file; only a privileged process may read its memory
// or attach to it), sets its core size limit to 0, and removes SSLKEYLOGFILE from the
// environment before libcurl can read it. Failures are ignored: each step only lowers a risk.
void HardenProcess();

}  // namespace diskwarden
