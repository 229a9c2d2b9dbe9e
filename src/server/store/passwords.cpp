/*
 * Hashes and checks passwords and makes session tokens with libsodium. Each public function starts
 * the library first, so callers need no setup and no order of calls.
 */
#include "server/store/passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace server {

namespace {

void start_sodium() {
    // Runs once, even with several threads. sodium_init gives 1 when already started, so only a
    // negative value is failure, and every later call then throws too.
    static const int started = sodium_init();
    if (started < 0) throw std::runtime_error("libsodium cannot start");
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    // One byte more than the digits, for the terminating zero that sodium_bin2hex writes; pop_back
    // drops it.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

}  // namespace

std::string hash_password(const std::string& password) {
    start_sodium();
    char hashed[crypto_pwhash_STRBYTES];
    // The interactive costs: a sign-in waits a fraction of a second, a guesser as long per guess.
    if (crypto_pwhash_str_alg(hashed, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("not enough memory to hash the password");
    return hashed;
}

bool password_matches(const std::string& stored_hash, const std::string& password) {
    start_sodium();
    // Salt and costs are read from the stored hash, so hashes made with other costs still match.
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string new_session_token() {
    start_sodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

// No salt or key: the same token must give the same hash to be found again.
std::string session_token_hash(const std::string& token) {
    start_sodium();
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return hex(digest, sizeof digest);
}

}  // namespace server
