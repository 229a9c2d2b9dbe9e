// Teachers' passwords as argon2id hashes (libsodium's crypto_pwhash_str), and session tokens,
// which the store keeps only as hashes: a copy of the database opens no session.
#pragma once

#include <string>

namespace server {

// The hash to store, with its own salt and costs; throws std::runtime_error when out of memory.
std::string hash_password(const std::string& password);
bool password_matches(const std::string& stored_hash, const std::string& password);

// A new random token (64 hex digits) and the hash the store keeps of it.
std::string new_session_token();
std::string session_token_hash(const std::string& token);

}  // namespace server
