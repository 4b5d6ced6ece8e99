#pragma once

#include <asio.hpp>
#include <memory>

#include "connector/host/host.hpp"
#include "connector/host/repeating_task.hpp"
#include "connector/platform/desktop_probe.hpp"

namespace tamrin {

// Whether texts may be typed on the desktop the probe found: only on the default input desktop,
// and not while another session owns the console (an unknown session does not stop typing).
bool desktop_allows_typing(const DesktopProbeResult& probe);

// The tray's text typing task: probes the desktop outside the host lock, then lets the host type
// the next pieces of the queued texts at its pace, on a fine timer; it rests while no text is
// queued. `probe` must outlive the task.
std::shared_ptr<RepeatingTask> start_typing_task(asio::any_io_executor executor,
                                                 std::shared_ptr<Host> host, DesktopProbe& probe);

}  // namespace tamrin
