// The archive object server's login check: the object store's credentials
// are posted to the store's login service before the install records them.
#pragma once

#include <string>
#include <utility>

namespace dzv {

// A host name or address that may stand in the login service's address:
// letters, digits, '.', '-', ':' (IPv6) and '_'; no more than 253 characters.
bool isValidEndpointHost(const std::string& host);

// Posts the login request (user name, Base64 of the password) to the login
// service of `host`. (true, "") when the store accepts the credentials, else
// (false, message): the request failed, the reply is not a document, or it
// holds an error list. The password never reaches the log.
std::pair<bool, std::string> verifyObjectStoreCredentials(const std::string& user, const std::string& password,
                                                          const std::string& host);

// The request document for the credentials (the password as Base64), and the
// verdict on a reply document; for tests.
std::string objectStoreLoginRequest(const std::string& user, const std::string& password);
std::pair<bool, std::string> objectStoreLoginVerdict(const std::string& reply);

}  // namespace dzv
