// Passwords as zel-web keeps them: PBKDF2-HMAC-SHA256 from OpenSSL's
// libcrypto with a random 16-byte salt, written as
// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (SALT and HASH in base64). Only the
// hash goes into the configuration file; the check compares in constant
// time. Random tokens for sessions come from the same library's CSPRNG.
#ifndef ZEL_WEB_PASSWORD_HASH_H
#define ZEL_WEB_PASSWORD_HASH_H

#include <string>

// The iterations a new hash gets (OWASP's figure for PBKDF2-HMAC-SHA256).
constexpr int kPasswordIterations = 600000;
// Fewer are refused when the file is read: a hash that cheap is no guard.
constexpr int kMinPasswordIterations = 100000;

// A new hash of `password`; empty when the random source failed.
std::string HashPassword(const std::string &password, int iterations = kPasswordIterations);

// Whether `text` is a hash this program can check; else `why`.
bool PasswordHashUsable(const std::string &text, std::string &why);

// Whether `password` matches `hash` (false for a hash that is not usable).
bool PasswordMatches(const std::string &password, const std::string &hash);

// `bytes` random bytes from the CSPRNG as lower-case hex; empty on failure.
std::string RandomToken(int bytes = 32);

// SHA-256 of `text` as lower-case hex.
std::string Sha256Hex(const std::string &text);

// Compares in a time that depends on the lengths only.
bool SameSecret(const std::string &a, const std::string &b);

#endif
