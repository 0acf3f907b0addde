// The engine's own libtorrent disk I/O: every file of every download is opened below the
// held save path without following a link (engine/game_files.h), on a small pool of threads
// (engine/disk_jobs.h) with a bounded pool of open files (engine/file_pool.h). Reads,
// writes and hashes are done with positional calls; blocks received and not yet written
// are served from memory to reads and hashes. Moving and deleting files through libtorrent
// are refused (the engine never asks for them); a rename only changes where a file will go.
#pragma once

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>

#include <memory>

namespace lumora {

// For session_params::disk_io_constructor.
std::unique_ptr<libtorrent::disk_interface> BeneathDiskIo(
    libtorrent::io_context& io, const libtorrent::settings_interface& settings,
    libtorrent::counters& counters);

}  // namespace lumora
