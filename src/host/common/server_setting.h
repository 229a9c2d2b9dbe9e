// Where the desktop sends answer records: the class server the machine or its user names in
// pictutor.conf. Never read from the lesson folder, which anyone may have written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct server_setting {
    bool tls = false;          // https
    std::string host;          // a name, an IPv4 address, or an IPv6 address without brackets
    std::string port;          // digits; 80 or 443 when the line gave none
    std::string path_prefix;   // "" or "/..." without a trailing slash
    std::filesystem::path ca;  // a CA file trusted as well as the system's; empty: the system's alone

    // "http://host:port/prefix", as the messages name the server.
    std::string url() const;
    // The request target records are posted to.
    std::string records_target() const { return path_prefix + "/api/records"; }
};

// What one conf file says, with a message for each line that was not understood.
struct conf_reading {
    std::optional<server_setting> server;
    std::vector<std::string> complaints;
};

// Reads the text of a conf file; `source` names it in the complaints.
conf_reading parse_server_conf(std::string_view text, std::string_view source);

// The conf files to look at, in order: the first that exists counts. The user's
// ($XDG_CONFIG_HOME/pictutor/pictutor.conf, else ~/.config/...), then the machine's
// (/etc/pictutor/pictutor.conf). A relative XDG_CONFIG_HOME or HOME is not used.
using environment = std::function<const char*(const char*)>;
std::vector<std::filesystem::path> server_conf_places(const environment& env,
                                                      const std::filesystem::path& machine_conf = "/etc/pictutor/pictutor.conf");

// The setting of the first conf file of `places` that exists; its complaints are written to
// `complaints` (standard error for the program). Nothing when no file names a server.
std::optional<server_setting> read_server_setting(const std::vector<std::filesystem::path>& places,
                                                  const std::function<void(const std::string&)>& complaints);

// An absolute folder from an XDG variable, else HOME and `fallback` ("" when neither is usable).
std::filesystem::path xdg_folder(const environment& env, const char* variable, const char* fallback);

}  // namespace host
