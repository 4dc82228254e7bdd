/*
 * Checks object store credentials before the install records them. The password is Base64-encoded
 * and placed with the user name into an XML request. That request is posted over plain HTTP to the
 * host's login service, and the reply is judged by whether it carries an error list. The host name
 * is checked first, so a bad name fails without any request. The password and its Base64 form are
 * registered as secret values before the request body is logged. The request builder and the
 * verdict are separate functions, so both halves can be exercised without a network.
 */
#include "install/objectstore.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <openssl/evp.h>

#include <vector>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/secrets.h"
#include "foundation/xmltree.h"

namespace dzv {

namespace {

// The buffer holds 4 bytes per started 3-byte group plus one for the terminator EVP_EncodeBlock
// writes; e.g. 5 input bytes give 4*((5+2)/3)+1 = 9. The returned string leaves out that
// terminator, and a non-positive count gives an empty string.
std::string base64(const std::string& data) {
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// libcurl write callback: appends each received chunk to the std::string given as
// CURLOPT_WRITEDATA; returning the full byte count tells libcurl the chunk was consumed.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

// Rejects empty names, names over 253 characters, any character outside the allowed set, and a
// leading '-' or '.'; e.g. "-host" and ".local" fail, and "[::1]" fails on its brackets.
bool isValidEndpointHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_')) return false;
    return host.front() != '-' && host.front() != '.';
}

// Both values go through attribute escaping, so quotes or '<' in the user name cannot break the
// request document.
std::string objectStoreLoginRequest(const std::string& user, const std::string& password) {
    return fmt::format(fmt::runtime(SAP_ARCHIVE_LOGINTEST_XMLTEMPLATE), xml::escapeAttribute(user),
                       xml::escapeAttribute(base64(password)));
}

// An errList element at the root or anywhere below it means refusal; its error message and code,
// empty when absent, go into the message. Any other document that parses counts as accepted.
std::pair<bool, std::string> objectStoreLoginVerdict(const std::string& reply) {
    auto doc = xml::parseString(reply);
    if (!doc)
        return {false, fmt::format("Failed to parse responce XML file with error {}. Please check if it is valid",
                                   doc.error)};
    const xml::Element* err = doc.root->tag() == "errList" ? doc.root.get() : doc.root->findDescendant("errList");
    if (err)
        return {false, fmt::format("Login check FAILED with error [{}], error code [{}]",
                                   err->get(SAP_ARCHIVE_ERRORMESSAGE_STRING, ""),
                                   err->get(SAP_ARCHIVE_ERRORCODE_STRING, ""))};
    getLog().info("Login check PASSED");
    return {true, ""};
}

std::pair<bool, std::string> verifyObjectStoreCredentials(const std::string& user, const std::string& password,
                                                          const std::string& host) {
    if (!isValidEndpointHost(host))
        return {false, fmt::format("HTTP request [{}] failed with error {}. Please check if hostname [{}] is valid",
                                   host, "invalid host name", host)};
    // Both forms are registered before the request body, which carries the Base64 password, is
    // logged at debug level.
    registerSecretValue(password);
    registerSecretValue(base64(password));
    const std::string url = fmt::format(fmt::runtime(SAP_ARCHIVE_URL_TEMPLATE), host);
    const std::string body = objectStoreLoginRequest(user, password);
    getLog().info("Object store login check: {}", url);
    getLog().debug("Login request: {}", maskXml(body));
    CURL* curl = curl_easy_init();
    if (!curl) return {false, fmt::format("HTTP request [{}] failed with error {}. Please check if hostname [{}] is valid",
                                          url, "no HTTP client", host)};
    std::string reply;
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/xml");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // The whole request is capped at 60 s and the connection at 20 s; NOSIGNAL keeps libcurl's
    // timeouts from relying on signals.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only http is allowed and redirects are not followed, so the post goes to the checked host
    // alone.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    CURLcode rc = curl_easy_perform(curl);
    // The header list and handle are freed before the result is examined, on both the success and
    // the failure path.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        return {false, fmt::format("HTTP request [{}] failed with error {}. Please check if hostname [{}] is valid",
                                   url, curl_easy_strerror(rc), host)};
    return objectStoreLoginVerdict(reply);
}

}  // namespace dzv
