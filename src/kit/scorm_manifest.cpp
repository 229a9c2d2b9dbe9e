/*
 * Builds imsmanifest.xml as a string from a package's title, version, pass mark and file paths.
 * Text and paths take separate ways in: the title is decoded, filtered and escaped for XML, while
 * file paths are percent-encoded byte by byte. One layout serves both SCORM versions, which differ
 * in namespaces, schema version, the form of the pass mark and the spelling of one attribute.
 * Nothing here depends on time or chance, so equal input gives an equal manifest.
 */
#include "kit/scorm_manifest.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "kit/lesson_text.h"

namespace kit {

namespace {

// Encodes without checking, so surrogates and values above 0x10FFFF must be screened out first, as
// xml_text does with fits_xml. For example, 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3, and
// 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What XML 1.0 takes as a character, less the controls a title has no use for.
bool fits_xml(std::uint32_t c) {
    // This drops tabs and line breaks too, though XML allows them.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // Surrogates are halves of UTF-16 pairs and not characters in their own right.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The manifest's identifier, an xs:ID: the same for the same title, so that a lesson sent again
// is known as the same package.
std::string package_identifier(const std::string& title) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which would
    // give another identifier on such platforms. The multiplication wraps at 32 bits, as the hash
    // needs.
    for (const char c : title) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char id[32];
    // The fixed prefix also makes the identifier valid, since an xs:ID can't begin with a digit
    // and the hash may. Nine characters, eight hex digits and the terminator take 18 of the 32
    // bytes.
    std::snprintf(id, sizeof id, "pictutor_%08x", static_cast<unsigned>(hash));
    return id;
}

// A percent as a normalized measure, 0 to 1, in the fewest digits: 80 as 0.8, 100 as 1.
std::string fraction(int percent) {
    if (percent >= 100) return "1";
    if (percent <= 0) return "0";
    // Adding 100 keeps the leading zero of a small percent: 5 becomes 105, then "05" and 0.05. For
    // 80 it is 180, then "80", and the trailing zero is dropped to leave 0.8.
    std::string digits = std::to_string(100 + percent).substr(1);
    if (digits.back() == '0') digits.pop_back();
    return "0." + digits;
}

// The manifest refers to these by value: the default organization names organization_id and the
// item points at resource_id, so each pair has to stay equal.
constexpr const char* organization_id = "pictutor_organization";
constexpr const char* item_id = "pictutor_item";
constexpr const char* resource_id = "pictutor_player";
constexpr const char* objective_id = "pictutor_result";

}  // namespace

std::string xml_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const utf8_character c = decode_utf8(std::string_view(text).substr(i));
        // A byte that doesn't decode (length 0) is read as the code point of the same number, so a
        // lone E9 comes out as é instead of being lost.
        const std::uint32_t code = c.length ? c.code_point : static_cast<unsigned char>(text[i]);
        const bool known = c.length == 0 || c.is_character;
        // At least one byte is consumed each time round, so the loop ends on malformed text too.
        i += c.length ? c.length : 1;
        if (!known || !fits_xml(code)) continue;
        // Both kinds of quote are escaped as well, so the result fits in an attribute as well as
        // between tags.
        switch (code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: append_utf8(out, code);
        }
    }
    return out;
}

// Slashes stay as they are to keep the folders apart. A space becomes %20 and a percent sign %25.
// The output has no character that XML would need escaped, so it goes into href as it is.
std::string url_path(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string scorm_manifest(const scorm_package& package) {
    const bool v12 = package.version == scorm_version::v1_2;
    // Escaped once for both title elements; the identifier is hashed from the raw title instead.
    const std::string title = xml_text(package.title);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<manifest identifier=\"" << package_identifier(package.title) << "\" version=\"1.0\"\n";
    if (v12) {
        xml << "          xmlns=\"http://www.imsproject.org/xsd/imscp_rootv1p1p2\"\n"
               "          xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_rootv1p2\">\n";
    } else {
        xml << "          xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\"\n"
               "          xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_v1p3\"\n"
               "          xmlns:adlseq=\"http://www.adlnet.org/xsd/adlseq_v1p3\"\n"
               "          xmlns:adlnav=\"http://www.adlnet.org/xsd/adlnav_v1p3\"\n"
               "          xmlns:imsss=\"http://www.imsglobal.org/xsd/imsss\">\n";
    }
    xml << "  <metadata>\n"
           "    <schema>ADL SCORM</schema>\n"
        << "    <schemaversion>" << (v12 ? "1.2" : "2004 4th Edition") << "</schemaversion>\n"
        << "  </metadata>\n"
        << "  <organizations default=\"" << organization_id << "\">\n"
        << "    <organization identifier=\"" << organization_id << "\">\n"
        << "      <title>" << title << "</title>\n"
        << "      <item identifier=\"" << item_id << "\" identifierref=\"" << resource_id << "\">\n"
        << "        <title>" << title << "</title>\n";
    // SCORM 1.2 takes the percent itself, so 80 is written as 80.
    if (package.mastery && v12) xml << "        <adlcp:masteryscore>" << *package.mastery << "</adlcp:masteryscore>\n";
    // SCORM 2004 wants a measure from 0 to 1, so 80 is written as 0.8, and satisfiedByMeasure
    // makes the objective depend on it.
    if (package.mastery && !v12)
        xml << "        <imsss:sequencing>\n"
               "          <imsss:objectives>\n"
            << "            <imsss:primaryObjective objectiveID=\"" << objective_id << "\" satisfiedByMeasure=\"true\">\n"
            << "              <imsss:minNormalizedMeasure>" << fraction(*package.mastery) << "</imsss:minNormalizedMeasure>\n"
            << "            </imsss:primaryObjective>\n"
               "          </imsss:objectives>\n"
               "        </imsss:sequencing>\n";
    // XML names are case-sensitive, so scormtype and scormType aren't interchangeable between the
    // versions. The launch page is always index.html, which the package's files therefore have to
    // include.
    xml << "      </item>\n"
           "    </organization>\n"
           "  </organizations>\n"
           "  <resources>\n"
        << "    <resource identifier=\"" << resource_id << "\" type=\"webcontent\" adlcp:"
        << (v12 ? "scormtype" : "scormType") << "=\"sco\" href=\"index.html\">\n";
    for (const std::string& file : package.files) xml << "      <file href=\"" << url_path(file) << "\"/>\n";
    xml << "    </resource>\n"
           "  </resources>\n"
           "</manifest>\n";
    return xml.str();
}

}  // namespace kit
