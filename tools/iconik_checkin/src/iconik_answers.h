#pragma once
// What the check-in reads from iconik's answers, each value checked for its
// use: the body as a JSON object, members as text, ids that go into request
// paths, the chosen domain of an account with several, and the https
// addresses of the storage. Every reader throws on an answer it cannot use.
#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

namespace vorlan::iconik {

// The answer's body as a JSON object; anything else throws.
Poco::JSON::Object::Ptr answerObject(const std::string& body);

// A member read as text: strings as they are, numbers and booleans in their
// text form; an absent member or any other type throws.
std::string textMember(const Poco::JSON::Object& answer, const std::string& key);

// A member that goes into request paths: text that stays one path element
// (no separator, query, fragment, escape, blank or control character, not
// "." or "..").
std::string idMember(const Poco::JSON::Object& answer, const std::string& key);

// The "system_domain_id" of the first "auth_system_domains" entry whose
// "system_domain_name" is the domain, byte for byte; empty when there is
// no such entry or no list.
std::string domainIdOf(const Poco::JSON::Object& firstAnswer, const std::string& domain);

// An https address with a host, without blanks or control characters;
// anything else throws. `what` names it in the error.
Poco::URI httpsAddress(const std::string& text, const char* what);

// An RFC 9110 token (a method name).
bool isToken(const std::string& text);

}  // namespace vorlan::iconik
