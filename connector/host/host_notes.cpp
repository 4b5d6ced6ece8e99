/*
 * Replays a step's log entries in order: plain lines at their level, release notes as the reason
 * with their failures.
 */
#include "connector/host/host_notes.hpp"

namespace tamrin {

void write_logs(const HostNotes& notes) {
  for (const auto& entry : notes.logs) {
    if (const auto* line = std::get_if<LogNote>(&entry))
      log_write(line->level, line->text);
    else if (const auto* release = std::get_if<ReleaseNote>(&entry))
      log_release_result(release->reason, release->result.failures());
  }
}

}  // namespace tamrin
