// imsmanifest.xml: what an LMS reads to run a lesson's site as one SCORM content object.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kit {

enum class scorm_version { v1_2, v2004 };  // 2004: 4th Edition

struct scorm_package {
    scorm_version version = scorm_version::v1_2;
    std::string title;                // UTF-8
    std::optional<int> mastery;       // percent, 0..100: passed at or above it
    std::vector<std::string> files;   // every file of the package but the manifest, "/" between folders
};

// The manifest, UTF-8: one organization, one item, one resource that starts at index.html and
// lists every file.
std::string scorm_manifest(const scorm_package& package);

// Text for an element or an attribute: & < > " ' escaped, control characters dropped, bytes that
// are not UTF-8 read as Latin-1.
std::string xml_text(const std::string& text);

// A path as a URL's path: every byte but letters, digits, - . _ ~ and / as %XX.
std::string url_path(const std::string& path);

}  // namespace kit
