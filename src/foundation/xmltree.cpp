/*
 * Builds, edits, parses and writes XML as a tree of Elements, where each element owns its children
 * through unique_ptr and keeps a raw pointer to its parent, its text before the first child and
 * its tail after its own end tag. parseString feeds the text to expat, whose callbacks push each
 * new element onto a stack, attach it to the innermost open element and route character data to a
 * text or tail. toString serialises the tree recursively with escaping that drops what XML 1.0
 * cannot carry. indentTree only rewrites blank texts and tails, so it is called before toString or
 * writeFile.
 */
#include "foundation/xmltree.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "foundation/atomicfile.h"
#include "foundation/strutil.h"

namespace dzv::xml {

// ---- Element ---------------------------------------------------------------

Element::Element(std::string tag) : tag_(std::move(tag)) {}

Element::Element(std::string tag, std::vector<Attribute> attributes)
    : tag_(std::move(tag)), attributes_(std::move(attributes)) {}

Element::~Element() = default;

// Deep copy whose root has no parent but keeps this element's tail; children go through append, so
// every parent pointer in the copy points inside the copy.
std::unique_ptr<Element> Element::clone() const {
    auto copy = std::make_unique<Element>(tag_, attributes_);
    copy->text_ = text_;
    copy->tail_ = tail_;
    for (const auto& c : children_) copy->append(c->clone());
    return copy;
}

bool Element::has(std::string_view name) const {
    return std::any_of(attributes_.begin(), attributes_.end(), [&](const Attribute& a) { return a.first == name; });
}

// Returns the first attribute with that name, searched in insertion order.
std::optional<std::string> Element::get(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.first == name) return a.second;
    return std::nullopt;
}

std::string Element::get(std::string_view name, std::string_view fallback) const {
    auto v = get(name);
    return v ? *v : std::string(fallback);
}

// An existing name keeps its position; a new name goes last, so serialisation follows first-set
// order.
void Element::set(std::string_view name, std::string value) {
    for (auto& a : attributes_) {
        if (a.first == name) {
            a.second = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::string(name), std::move(value));
}

// Removes only the first attribute with that name; false when there is none.
bool Element::remove(std::string_view name) {
    auto it = std::find_if(attributes_.begin(), attributes_.end(), [&](const Attribute& a) { return a.first == name; });
    if (it == attributes_.end()) return false;
    attributes_.erase(it);
    return true;
}

// The pointers stay owned by this element; clearChildren destroys them, and a detached child lives
// only as long as the returned unique_ptr.
std::vector<Element*> Element::children() const {
    std::vector<Element*> out;
    out.reserve(children_.size());
    for (const auto& c : children_) out.push_back(c.get());
    return out;
}

// Linear search of the parent's list; nullopt for a root.
std::optional<std::size_t> Element::indexInParent() const {
    if (!parent_) return std::nullopt;
    for (std::size_t i = 0; i < parent_->children_.size(); ++i)
        if (parent_->children_[i].get() == this) return i;
    return std::nullopt;
}

Element* Element::append(std::unique_ptr<Element> child) { return insert(children_.size(), std::move(child)); }

// Rejects null, an element that already has a parent, and a tree containing this element, which
// would form a cycle. The index is clamped, so insert(9, x) on three children puts x at index 3.
Element* Element::insert(std::size_t index, std::unique_ptr<Element> child) {
    if (!child) throw std::invalid_argument("xml: cannot insert a null element");
    if (child->parent_) throw std::logic_error("xml: element <" + child->tag_ + "> already has a parent");
    if (child->isAncestorOf(this)) throw std::logic_error("xml: cannot insert an element below itself");
    child->parent_ = this;
    Element* raw = child.get();
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    return raw;
}

Element* Element::appendNew(std::string tag, std::vector<Attribute> attributes) {
    return append(std::make_unique<Element>(std::move(tag), std::move(attributes)));
}

// Only direct children are found; the caller takes ownership, and nullptr means `child` was not a
// direct child.
std::unique_ptr<Element> Element::detach(Element* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == child) {
            std::unique_ptr<Element> out = std::move(*it);
            children_.erase(it);
            out->parent_ = nullptr;
            return out;
        }
    }
    return nullptr;
}

// Destroys every child, invalidating pointers to them; text and attributes stay.
void Element::clearChildren() { children_.clear(); }

std::vector<Element*> Element::findall(std::string_view path) const {
    std::vector<Element*> current{const_cast<Element*>(this)};
    if (path.empty()) return current;
    for (const std::string& seg : split(path, "/")) {
        if (seg == "." || seg.empty()) continue;
        std::vector<Element*> next;
        for (Element* e : current)
            for (const auto& c : e->children_)
                if (seg == "*" || c->tag_ == seg) next.push_back(c.get());
        current = std::move(next);
        if (current.empty()) break;
    }
    return current;
}

Element* Element::find(std::string_view path) const {
    auto all = findall(path);
    return all.empty() ? nullptr : all.front();
}

// Pre-order, depth first; the first false from `f` stops the whole walk and is returned up through
// every level.
bool Element::walk(const std::function<bool(Element&)>& f) {
    if (!f(*this)) return false;
    for (const auto& c : children_)
        if (!c->walk(f)) return false;
    return true;
}

std::vector<Element*> Element::iter() {
    std::vector<Element*> out;
    walk([&](Element& e) {
        out.push_back(&e);
        return true;
    });
    return out;
}

std::vector<const Element*> Element::iter() const {
    std::vector<const Element*> out;
    // The cast only lets walk run; the lambda records addresses and changes nothing.
    const_cast<Element*>(this)->walk([&](Element& e) {
        out.push_back(&e);
        return true;
    });
    return out;
}

// Pre-order search that skips this element itself and returns the first match at any depth.
Element* Element::findDescendant(std::string_view tag) const {
    for (const auto& c : children_) {
        if (c->tag_ == tag) return c.get();
        if (Element* e = c->findDescendant(tag)) return e;
    }
    return nullptr;
}

// Follows parent pointers up from `other`, so an element counts as its own ancestor.
bool Element::isAncestorOf(const Element* other) const {
    for (const Element* e = other; e; e = e->parent_)
        if (e == this) return true;
    return false;
}

// ---- parsing ---------------------------------------------------------------

namespace {

// State shared by the expat callbacks through the user-data pointer: `stack` holds the open
// elements with the innermost last, and `root` owns the whole tree.
struct Builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<Element> root;
    std::vector<Element*> stack;
    std::string error;

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* b = static_cast<Builder*>(data);
        // Stopping here makes XML_Parse fail, and this message is kept instead of expat's own one.
        if (b->stack.size() >= MAX_DEPTH) {
            b->error = "document nested deeper than " + std::to_string(MAX_DEPTH) + " elements";
            XML_StopParser(b->parser, XML_FALSE);
            return;
        }
        auto e = std::make_unique<Element>(name);
        // `atts` is a null-terminated list of name, value pairs.
        for (int i = 0; atts[i] && atts[i + 1]; i += 2) e->set(atts[i], atts[i + 1]);
        Element* raw = nullptr;
        // The first start tag becomes the root; later ones attach to the innermost open element.
        if (b->stack.empty()) {
            b->root = std::move(e);
            raw = b->root.get();
        } else {
            raw = b->stack.back()->append(std::move(e));
        }
        b->stack.push_back(raw);
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto* b = static_cast<Builder*>(data);
        if (!b->stack.empty()) b->stack.pop_back();
    }

    static void XMLCALL onText(void* data, const XML_Char* s, int len) {
        auto* b = static_cast<Builder*>(data);
        if (b->stack.empty() || len <= 0) return;  // white space around the document element
        Element* cur = b->stack.back();
        std::string_view piece(s, static_cast<std::size_t>(len));
        // Expat may split one run of text across several calls, hence the appends. For
        // "<a>x<b/>y</a>", "x" becomes a's text and "y" becomes b's tail.
        if (cur->childCount() == 0) {
            cur->setText(cur->text() + std::string(piece));
        } else {
            Element* last = cur->child(cur->childCount() - 1);
            last->setTail(last->tail() + std::string(piece));
        }
    }
};

}  // namespace

ParseResult parseString(std::string_view text) {
    ParseResult result;
    Builder b;
    b.parser = XML_ParserCreate(nullptr);
    if (!b.parser) {
        result.error = "cannot create the XML parser";
        return result;
    }
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, &Builder::onStart, &Builder::onEnd);
    XML_SetCharacterDataHandler(b.parser, &Builder::onText);

    // Input goes in 1 MiB pieces because XML_Parse takes an int length. The do-while makes even
    // empty input get one final call, which expat reports as an error.
    constexpr std::size_t chunk = 1 << 20;
    bool ok = true;
    std::size_t pos = 0;
    do {
        std::size_t n = std::min(chunk, text.size() - pos);
        bool last = pos + n >= text.size();
        if (XML_Parse(b.parser, text.data() + pos, static_cast<int>(n), last ? 1 : 0) == XML_STATUS_ERROR) {
            ok = false;
            break;
        }
        pos += n;
    } while (pos < text.size());

    if (!ok) {
        // A message set by a callback takes precedence; otherwise expat's message with the line
        // and column where parsing stopped.
        if (b.error.empty()) {
            b.error = std::string(XML_ErrorString(XML_GetErrorCode(b.parser))) + ": line " +
                      std::to_string(XML_GetCurrentLineNumber(b.parser)) + ", column " +
                      std::to_string(XML_GetCurrentColumnNumber(b.parser));
        }
        result.error = b.error;
    } else if (!b.root) {
        result.error = "no element found";
    } else {
        result.root = std::move(b.root);
    }
    // Reached on every path after the parser was created, so it is freed whether or not parsing
    // succeeded.
    XML_ParserFree(b.parser);
    return result;
}

ParseResult parseFile(const std::string& path) {
    auto content = readFile(path);
    if (!content) {
        ParseResult r;
        r.error = "cannot read " + path;
        return r;
    }
    return parseString(*content);
}

bool isWellFormed(std::string_view text) { return static_cast<bool>(parseString(text)); }

// ---- serialisation ---------------------------------------------------------

namespace {

// Appends s to out with XML escapes; drops bytes and code points that XML 1.0
// cannot carry (invalid UTF-8, C0 controls other than tab/LF/CR, U+FFFE/U+FFFF).
void appendEscaped(std::string& out, std::string_view s, bool attribute) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // Attributes also turn quote, LF and tab into references so that attribute-value
        // normalisation does not change them into spaces. CR is always escaped so it survives
        // line-end normalisation, and other control bytes below 0x20 are dropped.
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"':
                    out += attribute ? "&quot;" : "\"";
                    break;
                case '\n':
                    out += attribute ? "&#10;" : "\n";
                    break;
                case '\t':
                    out += attribute ? "&#9;" : "\t";
                    break;
                case '\r': out += "&#13;"; break;
                default:
                    if (c >= 0x20) out += static_cast<char>(c);
                    break;
            }
            ++i;
            continue;
        }
        // Multi-byte UTF-8: copy a valid sequence, drop an invalid lead byte.
        std::size_t len = 0;
        char32_t cp = 0;
        // A continuation byte or a byte of 0xF8 and above leaves len at 0 and is dropped.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool valid = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (valid) {
            // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80),
            // surrogates and values above U+10FFFF.
            static constexpr char32_t minForLen[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < minForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
                cp == 0xFFFF)
                valid = false;
        }
        if (valid) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // Only the lead byte is skipped; the bytes after it are examined again, and stray
            // continuation bytes are then dropped one by one.
            ++i;
        }
    }
}

void serialize(std::string& out, const Element& e, bool withTail) {
    out += '<';
    out += e.tag();
    for (const auto& [name, value] : e.attributes()) {
        out += ' ';
        out += name;
        out += "=\"";
        appendEscaped(out, value, true);
        out += '"';
    }
    // An element with neither text nor children is written as "<tag />". Its tail is still written
    // afterwards.
    if (e.text().empty() && e.childCount() == 0) {
        out += " />";
    } else {
        out += '>';
        appendEscaped(out, e.text(), false);
        for (std::size_t i = 0; i < e.childCount(); ++i) serialize(out, *e.child(i), true);
        out += "</";
        out += e.tag();
        out += '>';
    }
    // Children always write their tails; the top element writes its tail only when includeTail
    // asks for it.
    if (withTail) appendEscaped(out, e.tail(), false);
}

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// With indent "  " at level 0, the text becomes "\n  " and each child's tail becomes "\n  ",
// except the last child's, which becomes "\n" so the closing tag lines up. Leaves and non-blank
// text or tails are untouched, which keeps mixed content intact.
void indentLevel(Element& e, std::string_view indent, std::size_t level) {
    if (e.childCount() == 0) return;
    std::string inner = "\n";
    for (std::size_t i = 0; i <= level; ++i) inner += indent;
    std::string outer = "\n";
    for (std::size_t i = 0; i < level; ++i) outer += indent;
    if (isBlank(e.text())) e.setText(inner);
    for (std::size_t i = 0; i < e.childCount(); ++i) {
        Element* c = e.child(i);
        indentLevel(*c, indent, level + 1);
        if (isBlank(c->tail())) c->setTail(i + 1 == e.childCount() ? outer : inner);
    }
}

}  // namespace

std::string escapeText(std::string_view s) {
    std::string out;
    appendEscaped(out, s, false);
    return out;
}

std::string escapeAttribute(std::string_view s) {
    std::string out;
    appendEscaped(out, s, true);
    return out;
}

std::string toString(const Element& element, const SerializeOptions& options) {
    std::string out;
    if (options.declaration) {
        out += options.declarationText;
        out += '\n';
    }
    serialize(out, element, options.includeTail);
    return out;
}

void indentTree(Element& root, std::string_view indent) { indentLevel(root, indent, 0); }

std::string writeFile(const Element& element, const std::string& path, const SerializeOptions& options,
                      unsigned mode) {
    // An empty string means success; otherwise it holds the error from writeFileAtomic.
    auto r = writeFileAtomic(path, toString(element, options), static_cast<mode_t>(mode));
    return r ? std::string() : r.error;
}

}  // namespace dzv::xml
