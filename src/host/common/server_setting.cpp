/*
 * Finds and reads the conf file that names the class server. server_conf_places() lists the user's
 * file before the machine's, and read_server_setting() takes the first that exists and passes its
 * text to parse_server_conf(), which has parse_url() take the address apart. A bad line costs only
 * itself and a complaint, whereas a file that is too large means no server at all. Hosts are held
 * without brackets and ports as plain decimal text, and url() relies on both when it puts the
 * address together again.
 */
#include "host/common/server_setting.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <system_error>

namespace host {

namespace {

namespace fs = std::filesystem;

// A conf file is a few lines; anything much larger is not one.
constexpr std::size_t conf_size_limit = 64 * 1024;

// The carriage return is dropped at the end only, which lets files with CRLF line ends be read.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower is undefined for negative values other than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// True for an empty text, so callers that need at least one character test for that themselves.
bool all_of(std::string_view s, bool (*ok)(char)) {
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }
// The dot allows an IPv6 address that ends in IPv4 form. Only the characters are checked, not
// their arrangement.
bool v6_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// What a path prefix may hold: no query, fragment, space or control character.
bool path_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~/%!$&'()*+,;=:@").find(c) != std::string_view::npos;
}

// "http[s]://host[:port][/prefix]"; nothing, with the reason in `why`, for anything else.
std::optional<server_setting> parse_url(std::string_view url, std::string& why) {
    server_setting s;
    const std::size_t colon = url.find("://");
    // Without "://" the scheme is empty and the function returns below, before `colon` is used as
    // a position.
    const std::string scheme = colon == std::string_view::npos ? std::string() : lower(url.substr(0, colon));
    if (scheme == "https") {
        s.tls = true;
    } else if (scheme != "http") {
        why = "the server must be an http:// or https:// address";
        return std::nullopt;
    }
    url.remove_prefix(colon + 3);
    // Without a slash, substr(0, npos) takes the whole rest as the authority and the path is
    // empty.
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    if (authority.find('@') != std::string_view::npos) {
        why = "a user name or password does not belong in the server's address";
        return std::nullopt;
    }
    std::string_view port;
    bool port_given = false;
    if (!authority.empty() && authority.front() == '[') {
        // Inside brackets colons belong to the address, so the port is looked for only after the
        // closing one: "[::1]:8080" gives host "::1" and port "8080".
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            why = "an IPv6 address must end with ]";
            return std::nullopt;
        }
        s.host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            why = "only a port may follow the host";
            return std::nullopt;
        }
        if (s.host.empty() || !all_of(s.host, v6_char)) {
            why = "the IPv6 address is not one";
            return std::nullopt;
        }
        // Kept apart from the port's text so that a colon with nothing after it is an error and
        // does not mean the default port.
        port_given = !rest.empty();
        if (port_given) port = rest.substr(1);
    } else {
        // An IPv6 address without brackets is split at its last colon, and the colon left in the
        // host part then fails name_char, so it is rejected and not misread.
        const std::size_t port_colon = authority.rfind(':');
        s.host = authority.substr(0, port_colon);
        port_given = port_colon != std::string_view::npos;
        if (port_given) port = authority.substr(port_colon + 1);
        if (s.host.empty() || !all_of(s.host, name_char) || s.host.front() == '.' || s.host.front() == '-') {
            why = "the host name is missing or not a name";
            return std::nullopt;
        }
    }
    if (!port_given) {
        s.port = s.tls ? "443" : "80";
    } else {
        // The tests run left to right: at most five digits reach stoul, so it can neither throw
        // nor overflow.
        if (port.empty() || port.size() > 5 || !all_of(port, digit) || std::stoul(std::string(port)) == 0 ||
            std::stoul(std::string(port)) > 65535) {
            why = "the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        // Written anew to drop leading zeros: "0443" becomes "443", which compares equal to the
        // default port in url().
        s.port = std::to_string(std::stoul(std::string(port)));
    }
    if (!all_of(path, path_char)) {
        why = "the path may hold no query, fragment, space or control character";
        return std::nullopt;
    }
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now: "/class/" is held as "/class" and a lone "/" as nothing.
    s.path_prefix = path;
    return s;
}

}  // namespace

std::string server_setting::url() const {
    const bool v6 = host.find(':') != std::string::npos;
    const bool default_port = port == (tls ? "443" : "80");
    return std::string(tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + (default_port ? "" : ":" + port) +
           path_prefix;
}

conf_reading parse_server_conf(std::string_view text, std::string_view source) {
    conf_reading out;
    // Held apart until the end because the ca line may come before the server line.
    std::optional<fs::path> ca;
    int number = 0;
    const auto complain = [&](const std::string& what) {
        out.complaints.push_back("pictutor: " + std::string(source) + " line " + std::to_string(number) + ": " + what +
                                 "; the line is ignored");
    };
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the line end, or to the end of the text when the last line has none, so the
        // loop always advances.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A comment starts a line or follows a blank.
        for (std::size_t hash = line.find('#'); hash != std::string_view::npos; hash = line.find('#', hash + 1)) {
            // A # inside a value stays: "/a#b" is kept whole, while "/a #b" is cut to "/a".
            if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
                line = line.substr(0, hash);
                break;
            }
        }
        line = trim(line);
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            complain("not a \"name = value\" line");
            continue;
        }
        // Names are compared without regard to case; the value keeps its case, which matters in
        // paths.
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key == "server") {
            // The first valid server line wins. One that parse_url() rejects leaves this empty, so
            // a later line can still name the server.
            if (out.server) {
                complain("the server is named already");
                continue;
            }
            std::string why;
            out.server = parse_url(value, why);
            if (!out.server) complain(why);
        } else if (key == "ca") {
            if (ca) {
                complain("the CA file is named already");
                continue;
            }
            if (value.empty() || value.front() != '/') {
                complain("the CA file must be given by its absolute path");
                continue;
            }
            ca = fs::path(value);
        } else {
            complain("\"" + key + "\" is not a setting of pictutor");
        }
    }
    // A CA file without a server has nothing to apply to and is dropped without a complaint.
    if (out.server && ca) out.server->ca = *ca;
    return out;
}

// Tries the variable, then HOME, then the user database, and takes an absolute path only; an empty
// or relative value counts as unset. The result is an empty path when none will do, and callers
// must test for that.
fs::path xdg_folder(const environment& env, const char* variable, const char* fallback) {
    const char* own = env(variable);
    if (own && own[0] == '/') return fs::path(own);
    const char* home = env("HOME");
    if (home && home[0] == '/') return fs::path(home) / fallback;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return fs::path(entry->pw_dir) / fallback;
    return {};
}

std::vector<fs::path> server_conf_places(const environment& env, const fs::path& machine_conf) {
    std::vector<fs::path> places;
    const fs::path user = xdg_folder(env, "XDG_CONFIG_HOME", ".config");
    if (!user.empty()) places.push_back(user / "pictutor" / "pictutor.conf");
    places.push_back(machine_conf);
    return places;
}

std::optional<server_setting> read_server_setting(const std::vector<fs::path>& places,
                                                  const std::function<void(const std::string&)>& complaints) {
    for (const fs::path& place : places) {
        std::error_code error;
        // A missing file, a folder or a failed query moves the search on to the next place.
        if (!fs::is_regular_file(place, error)) continue;
        std::ifstream in(place, std::ios::binary);
        // One byte more than the limit is asked for, which tells a file of exactly 64 KiB from a
        // larger one.
        std::string text(conf_size_limit + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (!in.eof() && text.size() > conf_size_limit) {
            complaints("pictutor: " + place.string() + " is too large for a conf file; no class server is used");
            return std::nullopt;
        }
        conf_reading reading = parse_server_conf(text, place.string());
        for (const std::string& c : reading.complaints) complaints(c);
        // The first file found decides, even when it names no server: a user's conf with only
        // comments switches off the machine's.
        return reading.server;
    }
    return std::nullopt;
}

}  // namespace host
