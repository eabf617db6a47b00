// The archive builder: one archive set made of the matching tables of one folder.
#pragma once

#include <optional>
#include <string_view>

#include "archive/zip_writer.h"
#include "common/run_vars.h"
#include "platform/platform.h"

namespace archive {

/// ZIP_PM ("ZIP pliki miesiaca": zip the month's files): lists the regular files of
/// `folder` matching `mask` (the data directory itself when the folder is empty text) and
/// adds them, in listing order, to the archive `archive` with the password v.ZIP_HASLO,
/// telling `progress` about each (its `start` comes before anything is done with the
/// file; the backup run prints the path there). Mode 0 deletes an existing archive of
/// that name first; any other mode, or none, adds to it. A listing of fewer than two files
/// builds nothing (counted before the filter below). For the data directory only the
/// shared tables are taken: paths that, upper-cased, begin with NOR.DBF, WYR.DBF or
/// FIRMA.DBF. Returns nothing; the archive on disk and the progress reports are the result.
void ZIP_PM(platform::Files& files, const common::RunVars& v, std::string_view archive,
            std::string_view folder, std::string_view mask, std::optional<int> mode,
            const Progress& progress, const RandomBytes& random = {});

}  // namespace archive
