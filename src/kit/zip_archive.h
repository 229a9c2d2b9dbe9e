// A zip archive made in memory, byte for byte the same for the same files whatever their times,
// owners or modes on the disk: every entry a regular file 0644 dated 1980-01-01 00:00 (the
// earliest DOS date), deflated, with no extra fields.
#pragma once

#include <string>
#include <vector>

#include "kit/web_site.h"

namespace kit {

// The files as a zip, in the order given: "" and the archive in `zip`, or why not.
std::string make_zip(const std::vector<site_file>& files, std::string& zip);

}  // namespace kit
