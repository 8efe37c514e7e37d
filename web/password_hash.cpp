// PBKDF2 and the CSPRNG from libcrypto; base64 by hand to keep the format
// exact (no line breaks, with padding).
#include "password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// Makes and checks the password hash text, and supplies random tokens, digests and a constant-time
// comparison. HashPassword draws a salt, runs Derive and joins scheme, iterations, salt and hash
// with '$'. Parse takes such a text apart and is the one gate for it: PasswordHashUsable returns
// its verdict, and PasswordMatches derives a hash anew with the parsed salt and iterations before
// comparing. The functions share no changing state of their own.
const char kScheme[] = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::vector<unsigned char> &data)
{
    std::string out;
    size_t i = 0;
    // Three bytes make four characters. The 16-byte salt is five such groups and one byte over, so
    // it ends in "==" (24 characters); the 32-byte hash leaves two over and ends in one '=' (44).
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == data.size()) {
        const unsigned v = data[i] << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const unsigned v = data[i] << 16 | data[i + 1] << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Strict: line breaks, spaces and missing padding are refused. On false `data` may hold a part of
// the result.
bool FromBase64(const std::string &text, std::vector<unsigned char> &data)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    data.clear();
    unsigned v = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size())
                return false;
            ++padding;
            continue;
        }
        if (padding)
            return false;
        // strchr also finds the string's terminator, so a zero byte in the text has to be refused
        // separately.
        const char *at = strchr(kAlphabet, c);
        if (!at || c == '\0')
            return false;
        // Old bits run off the top of `v` harmlessly, as only the low `bits` are still wanted. For
        // "TWE=" the values 19, 22 and 4 give the bytes of "Ma", with two bits left over and
        // dropped.
        v = v << 6 | static_cast<unsigned>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            data.push_back(static_cast<unsigned char>(v >> bits & 0xFF));
        }
    }
    return true;
}

std::string Hex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// `out` is always resized to kHashBytes first, because the library writes that many bytes into it.
bool Derive(const std::string &password, const std::vector<unsigned char> &salt, int iterations,
            std::vector<unsigned char> &out)
{
    out.assign(kHashBytes, 0);
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                             out.data()) == 1;
}

struct Parsed {
    int iterations = 0;
    std::vector<unsigned char> salt, hash;
};

bool Parse(const std::string &text, Parsed &parsed, std::string &why)
{
    const size_t a = text.find('$');
    // A missing '$' carries npos forward, so testing `c` alone covers all three.
    const size_t b = a == std::string::npos ? a : text.find('$', a + 1);
    const size_t c = b == std::string::npos ? b : text.find('$', b + 1);
    if (c == std::string::npos || text.substr(0, a) != kScheme) {
        why = "is not a password hash of the form pbkdf2-sha256$ITERATIONS$SALT$HASH "
              "(make one with zel-web --hash-password)";
        return false;
    }
    const std::string count = text.substr(a + 1, b - a - 1);
    // At most nine digits, so the value fits an int and atoi cannot overflow. The digits-only test
    // also refuses signs and spaces.
    if (count.empty() || count.size() > 9 ||
        count.find_first_not_of("0123456789") != std::string::npos ||
        atoi(count.c_str()) < kMinPasswordIterations) {
        why = "has an iteration count that is not a number from " +
              std::to_string(kMinPasswordIterations);
        return false;
    }
    parsed.iterations = atoi(count.c_str());
    // A fourth '$' would end up in the hash part and is refused there, not being a base64
    // character. Salts from 8 bytes up are accepted, though HashPassword writes 16.
    if (!FromBase64(text.substr(b + 1, c - b - 1), parsed.salt) || parsed.salt.size() < 8 ||
        !FromBase64(text.substr(c + 1), parsed.hash) || parsed.hash.size() != kHashBytes) {
        why = "has a salt or hash that is not base64 of the right length";
        return false;
    }
    return true;
}

} // namespace

std::string HashPassword(const std::string &password, int iterations)
{
    std::vector<unsigned char> salt(kSaltBytes), hash;
    // An `iterations` below kMinPasswordIterations would make a text that Parse refuses.
    if (RAND_bytes(salt.data(), kSaltBytes) != 1 || !Derive(password, salt, iterations, hash))
        return "";
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Base64(salt) + "$" +
           Base64(hash);
}

bool PasswordHashUsable(const std::string &text, std::string &why)
{
    Parsed parsed;
    return Parse(text, parsed, why);
}

bool PasswordMatches(const std::string &password, const std::string &text)
{
    Parsed parsed;
    std::string why;
    std::vector<unsigned char> hash;
    // The iteration count comes from the text, so hashes made with another count still match. This
    // costs a full derivation and blocks the calling thread meanwhile.
    if (!Parse(text, parsed, why) || !Derive(password, parsed.salt, parsed.iterations, hash))
        return false;
    // Parse and Derive both ensure kHashBytes bytes, so neither buffer is read past its end.
    return CRYPTO_memcmp(hash.data(), parsed.hash.data(), kHashBytes) == 0;
}

std::string RandomToken(int bytes)
{
    std::vector<unsigned char> data(static_cast<size_t>(bytes));
    if (RAND_bytes(data.data(), bytes) != 1)
        return "";
    return Hex(data.data(), data.size());
}

std::string Sha256Hex(const std::string &text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return Hex(digest, sizeof digest);
}

bool SameSecret(const std::string &a, const std::string &b)
{
    // The sizes go first because CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
