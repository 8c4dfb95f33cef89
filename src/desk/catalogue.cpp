// What every catalogue shares: role names, the time, locations and the choice of database.
#include "desk/catalogue.h"

#include <ctime>
#include <utility>

#include "desk/catalogue_backends.h"

namespace trawler::desk {

const char* RoleName(TokenRole role) {
    switch (role) {
        case TokenRole::kUpload:
            return "upload";
        case TokenRole::kViewer:
            return "viewer";
        case TokenRole::kAdmin:
            return "admin";
        case TokenRole::kNone:
            break;
    }
    return "none";
}

TokenRole RoleFromName(const std::string& name) {
    if (name == "upload") return TokenRole::kUpload;
    if (name == "viewer") return TokenRole::kViewer;
    if (name == "admin") return TokenRole::kAdmin;
    return TokenRole::kNone;
}

std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool ParseUtcBound(const std::string& text, bool end, std::string* bound) {
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != 10 && text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    *bound = text.size() == 10 ? text + (end ? "T23:59:59Z" : "T00:00:00Z") : text;
    return true;
}

std::string LikeContaining(const std::string& text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

bool IsPostgresLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

namespace {

// Where a URL's passwords stand, as [begin, end) spans in order.
std::vector<std::pair<size_t, size_t>> PasswordSpans(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> spans;
    if (!IsPostgresLocation(text)) return spans;
    // postgresql://user:PASSWORD@host/...: the user information ends at the last "@" before
    // the query, as a password written without escapes may hold an "@" or a "/" too.
    const size_t authority = text.find("://") + 3;
    const size_t query = text.find('?', authority);
    const size_t at = text.rfind('@', query == std::string::npos ? std::string::npos : query);
    if (at != std::string::npos && at >= authority) {
        const size_t colon = text.find(':', authority);
        if (colon != std::string::npos && colon < at) spans.emplace_back(colon + 1, at);
    }
    // ...?password=PASSWORD&...
    for (size_t p = query; p != std::string::npos; p = text.find('&', p + 1)) {
        const std::string key = "password=";
        if (text.compare(p + 1, key.size(), key) != 0) continue;
        const size_t value = p + 1 + key.size();
        const size_t end = text.find('&', value);
        spans.emplace_back(value, end == std::string::npos ? text.size() : end);
    }
    return spans;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string RedactedLocation(const std::string& location) {
    std::string text = location;
    const auto spans = PasswordSpans(location);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        text.replace(it->first, it->second - it->first, "***");
    }
    return text;
}

std::vector<std::string> LocationPasswords(const std::string& location) {
    std::vector<std::string> passwords;
    for (const auto& [begin, end] : PasswordSpans(location)) {
        const std::string raw = location.substr(begin, end - begin);
        if (raw.empty()) continue;
        passwords.push_back(raw);
        std::string decoded;
        for (size_t i = 0; i < raw.size(); ++i) {
            int high = i + 2 < raw.size() && raw[i] == '%' ? HexValue(raw[i + 1]) : -1;
            int low = high >= 0 ? HexValue(raw[i + 2]) : -1;
            if (low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                decoded += raw[i];
            }
        }
        if (decoded != raw && !decoded.empty()) passwords.push_back(decoded);
    }
    return passwords;
}

std::unique_ptr<Catalogue> OpenCatalogue(const std::string& location, bool* created,
                                         std::string* error) {
    *created = false;
    if (IsPostgresLocation(location)) return OpenPostgresCatalogue(location, created, error);
    return OpenSqliteCatalogue(location, created, error);
}

}  // namespace trawler::desk
