/*
 * Masks secrets in text bound for logs: arguments after or inside secret-named options,
 * secret-named XML attributes and element text, secret-named environment assignments, and known
 * secret values wherever they occur. Names are matched against a fixed list, plus a
 * lowercase-'p'-then-uppercase pattern for variable and XML names. Values found at run time go
 * into a process-wide list. Each change replaces that list as a whole under a mutex, so
 * maskRegisteredSecrets scans a snapshot without holding the lock.
 */
#include "foundation/secrets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/strutil.h"

namespace dzv {

namespace {

// The colon is included so that a qualified name such as "ns:password" is read as one token and
// split later by localName.
bool isNameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The local part of a qualified XML name ("ns:password" -> "password").
std::string_view localName(std::string_view qname) {
    // Uses the part after the last colon, so "a:b:password" gives "password".
    size_t colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Option names whose next argument (or "=value" part) is a secret.
bool isSecretOption(std::string_view name) {
    // Names arrive without their leading dashes. The 'p'-then-uppercase pattern of isSecretName
    // does not apply to options.
    static const char* const kOptions[] = {"fleetzonepassword", "fleetzoneencpassword", "saPassword",
                                           "nlidPassword", "authcode"};
    for (const char* o : kOptions)
        if (iequals(name, o)) return true;
    // Any other option named after a secret (e.g. "-password").
    for (const auto& n : secretNames())
        if (iequals(name, n)) return true;
    return false;
}

struct SecretRegistry {
    std::mutex mu;
    // Writers build a new vector and swap the pointer, so a pointer copied by a reader keeps a
    // list that never changes.
    std::shared_ptr<const std::vector<std::string>> values = std::make_shared<std::vector<std::string>>();
};

SecretRegistry& registry() {
    static SecretRegistry r;
    return r;
}

}  // namespace

const std::vector<std::string>& secretNames() {
    static const std::vector<std::string> names = {
        "password",     "encPassword",       "plainTextPwd",         "edgePwd",    "authCode",
        "clientPassword", "saPassword",      "nlidPassword",         "fleetzonepassword",
        "fleetzoneencpassword", "PGPASSWORD", "NL_DB_ACCESS", "SQLCMDPASSWORD"};
    return names;
}

bool isSecretName(std::string_view name) {
    for (const auto& n : secretNames())
        if (iequals(name, n)) return true;
    // Besides the listed names, any name of two or more characters whose first is lowercase 'p'
    // and second an uppercase letter counts, e.g. "pValue".
    return name.size() >= 2 && name[0] == 'p' && std::isupper(static_cast<unsigned char>(name[1]));
}

std::vector<std::string> maskCommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool maskNext = false;
    for (const auto& a : args) {
        // The argument after a bare secret option is replaced whole, even if it starts with a
        // dash.
        if (maskNext) {
            out.emplace_back(SECRET_MASK);
            maskNext = false;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            std::string_view opt(a);
            // Two dashes are stripped when the second character is '-' and more follows, else one:
            // "--authcode" and "-authcode" both give "authcode".
            opt.remove_prefix(opt.size() > 2 && opt[1] == '-' ? 2 : 1);
            size_t eq = opt.find('=');
            if (eq != std::string_view::npos) {
                if (isSecretOption(opt.substr(0, eq))) {
                    // Keeps the text up to and including '=' and appends the mask: for
                    // "--authcode=XYZ" (14 chars), opt is "authcode=XYZ" with eq 8, so 14 - 4 + 1
                    // = 11 chars "--authcode=" are kept.
                    out.push_back(a.substr(0, a.size() - (opt.size() - eq) + 1) + SECRET_MASK);
                    continue;
                }
            } else if (isSecretOption(opt)) {
                maskNext = true;
            }
        }
        out.push_back(a);
    }
    return out;
}

std::vector<std::string> secretCommandLineValues(const std::vector<std::string>& args) {
    std::vector<std::string> masked = maskCommandLine(args);
    std::vector<std::string> values;
    for (size_t i = 0; i < args.size(); ++i) {
        // Masking never adds or drops an argument, so the two vectors line up one to one, and
        // unchanged arguments hold no secret.
        if (masked[i] == args[i]) continue;
        // A fully masked argument yields the whole original. An "--opt=" argument yields the text
        // after the kept prefix, whose length is the masked size minus the mask: 11 for
        // "--authcode=XYZ", giving "XYZ".
        size_t eq = masked[i] == SECRET_MASK ? std::string::npos : masked[i].size() - std::strlen(SECRET_MASK);
        values.push_back(eq == std::string::npos ? args[i] : args[i].substr(eq));
    }
    return values;
}

std::string maskedCommandLineText(const std::vector<std::string>& args) {
    return join(maskCommandLine(args), " ");
}

std::string maskXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (text[i] != '<') {
            out.push_back(text[i++]);
            continue;
        }
        // Comments, CDATA sections, declarations and processing instructions are copied as they are.
        if (text.substr(i, 4) == "<!--") {
            // A comment with no "-->" runs to the end of the text.
            size_t e = text.find("-->", i + 4);
            e = e == std::string_view::npos ? n : e + 3;
            out.append(text.substr(i, e - i));
            i = e;
            continue;
        }
        // Other markup starting with "<?", "<!" or "</" is copied up to its first '>', or to the
        // end of the text.
        if (i + 1 < n && (text[i + 1] == '?' || text[i + 1] == '!' || text[i + 1] == '/')) {
            size_t e = text.find('>', i + 1);
            e = e == std::string_view::npos ? n : e + 1;
            out.append(text.substr(i, e - i));
            i = e;
            continue;
        }
        // A start tag: name, then attributes.
        size_t j = i + 1;
        while (j < n && isNameChar(text[j])) ++j;
        std::string_view elemName = text.substr(i + 1, j - i - 1);
        out.append(text.substr(i, j - i));
        bool selfClosing = false;
        bool closed = false;
        while (j < n) {
            char c = text[j];
            if (c == '>') {
                // A '/' just before '>' marks an empty element, which has no body to mask.
                selfClosing = j > 0 && text[j - 1] == '/';
                out.push_back(c);
                ++j;
                closed = true;
                break;
            }
            if (c == '<') break;  // broken tag: let the outer loop deal with it
            if (!isNameChar(c)) {
                out.push_back(c);
                ++j;
                continue;
            }
            size_t ns = j;
            while (j < n && isNameChar(text[j])) ++j;
            std::string_view attr = text.substr(ns, j - ns);
            out.append(attr);
            size_t k = j;
            while (k < n && isBlank(text[k])) ++k;
            // An attribute without '=' is copied by name only; the blanks after it are copied by
            // the non-name branch.
            if (k >= n || text[k] != '=') continue;
            ++k;
            while (k < n && isBlank(text[k])) ++k;
            // Only quoted values are checked. For any other value, the blanks and '=' are copied
            // and the scan resumes at the value.
            if (k >= n || (text[k] != '"' && text[k] != '\'')) {
                out.append(text.substr(j, k - j));
                j = k;
                continue;
            }
            char q = text[k];
            size_t ve = text.find(q, k + 1);
            if (ve == std::string_view::npos) ve = n;
            out.append(text.substr(j, k + 1 - j));
            std::string_view value = text.substr(k + 1, ve - k - 1);
            // An empty value stays empty, e.g. password="".
            if (isSecretName(localName(attr)) && !value.empty())
                out.append(SECRET_MASK);
            else
                out.append(value);
            if (ve < n) out.push_back(q);
            j = ve < n ? ve + 1 : n;
        }
        i = j;
        // Element text is masked only after a closed, non-empty start tag whose local name is a
        // secret name.
        if (!closed || selfClosing || !isSecretName(localName(elemName))) continue;
        // The element's own text, up to the next markup.
        size_t te = text.find('<', i);
        if (te == std::string_view::npos) te = n;
        std::string_view body = text.substr(i, te - i);
        // Non-blank text up to the next '<' is replaced whole, its whitespace included:
        // "<password> abc </password>" becomes "<password>" + mask + "</password>".
        if (!trim(body).empty()) {
            out.append(SECRET_MASK);
            i = te;
        } else if (text.substr(te, 9) == "<![CDATA[") {
            // <password><![CDATA[secret]]></password>
            size_t ce = text.find("]]>", te + 9);
            // Whitespace before the CDATA section is kept. A section with no "]]>" masks
            // everything to the end of the text.
            out.append(body);
            out.append("<![CDATA[");
            out.append(SECRET_MASK);
            out.append("]]>");
            i = ce == std::string_view::npos ? n : ce + 3;
        }
    }
    return out;
}

std::vector<std::string> maskEnvironment(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& l : lines) {
        size_t eq = l.find('=');
        if (eq != std::string::npos) {
            // A leading "export " is dropped, so "export PGPASSWORD=x" matches PGPASSWORD. The
            // output keeps the line's own text up to '='.
            std::string name = trim(std::string_view(l).substr(0, eq));
            if (startsWith(name, "export ")) name = trim(std::string_view(name).substr(7));
            if (isSecretName(name)) {
                out.push_back(l.substr(0, eq + 1) + SECRET_MASK);
                continue;
            }
        }
        out.push_back(l);
    }
    return out;
}

std::string maskText(std::string_view text, const std::vector<std::string>& knownSecretValues) {
    std::string out(text);
    if (knownSecretValues.empty()) return out;
    std::vector<const std::string*> vals;
    for (const auto& v : knownSecretValues)
        if (!v.empty()) vals.push_back(&v);
    // Longest values go first, so a secret containing another is replaced whole: with "abcd" and
    // "abcdef", "xabcdefx" becomes "x" + mask + "x", with no "ef" left. stable_sort keeps the
    // given order among equal lengths.
    std::stable_sort(vals.begin(), vals.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
    for (const auto* v : vals)
        if (out.find(*v) != std::string::npos) out = replaceAll(std::move(out), *v, SECRET_MASK);
    return out;
}

void registerSecretValue(std::string_view value) {
    // Values under four characters are not kept, so this masking never replaces runs of one to
    // three characters.
    if (value.size() < 4) return;
    auto& r = registry();
    std::lock_guard lk(r.mu);
    // Duplicates are ignored. Otherwise the list is copied, extended and swapped in under the
    // lock.
    if (std::find(r.values->begin(), r.values->end(), value) != r.values->end()) return;
    auto next = std::make_shared<std::vector<std::string>>(*r.values);
    next->emplace_back(value);
    r.values = std::move(next);
}

std::vector<std::string> registeredSecretValues() {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    return *r.values;
}

std::string maskRegisteredSecrets(std::string_view text) {
    std::shared_ptr<const std::vector<std::string>> vals;
    {
        auto& r = registry();
        std::lock_guard lk(r.mu);
        // Only the pointer is taken under the lock. The scan runs on that snapshot, unaffected by
        // later registering or clearing.
        vals = r.values;
    }
    return maskText(text, *vals);
}

void clearRegisteredSecretValues() {
    auto& r = registry();
    std::lock_guard lk(r.mu);
    // Snapshots already taken by maskRegisteredSecrets keep the old list until they finish.
    r.values = std::make_shared<std::vector<std::string>>();
}

}  // namespace dzv
