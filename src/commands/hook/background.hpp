// Letting git go on while a hook run finishes its work.
#pragma once

namespace kestrow::commands::hook {

// The process git waits for ends here, with status 0, and a child in a session of its own goes on with
// the rest of the run: it holds what this process held (the log's recording lock among it) and writes to
// the same standard output and error, so a caller that reads them to their end still gets every line;
// standard input is no longer read. Returns in that child, or here when no child can be made. Call it
// with no other thread running and no database open.
void go_on_in_background();

}  // namespace kestrow::commands::hook
