// A small XML element tree over Expat.
//
// Every element has a tag, its attributes in document order, its text (the
// character data before its first child) and its tail (the character data
// after its end tag, before the next sibling). Comments, processing
// instructions and the document type are not kept. Children are owned by their
// parent; each element knows its parent, so parent lookup is constant time and
// stays exact across insertions and removals.
//
// Paths for find/findall are tags joined by "/", relative to the element they
// are asked of: "a/b" means the b children of the a children. "*" matches any
// tag, "." the element itself, "" (or ".") the element itself. No other
// selector syntax is supported.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dzv::xml {

class Element {
public:
    using Attribute = std::pair<std::string, std::string>;

    explicit Element(std::string tag = {});
    Element(std::string tag, std::vector<Attribute> attributes);
    ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // Deep copy without a parent.
    std::unique_ptr<Element> clone() const;

    const std::string& tag() const { return tag_; }
    void setTag(std::string tag) { tag_ = std::move(tag); }

    // ---- attributes (document order kept; set() of a new name appends) ----
    const std::vector<Attribute>& attributes() const { return attributes_; }
    bool has(std::string_view name) const;
    std::optional<std::string> get(std::string_view name) const;
    // The attribute, or `fallback` when absent.
    std::string get(std::string_view name, std::string_view fallback) const;
    void set(std::string_view name, std::string value);
    bool remove(std::string_view name);
    void clearAttributes() { attributes_.clear(); }

    // ---- character data ----
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& tail() const { return tail_; }
    void setTail(std::string tail) { tail_ = std::move(tail); }

    // ---- tree ----
    Element* parent() const { return parent_; }
    std::size_t childCount() const { return children_.size(); }
    Element* child(std::size_t i) const { return children_.at(i).get(); }
    std::vector<Element*> children() const;
    // Position among the parent's children; nullopt for an element without parent.
    std::optional<std::size_t> indexInParent() const;

    // Appends (or inserts before position `index`, clamped to the end) and
    // answers the adopted element. A child that already has a parent is refused
    // (std::logic_error): detach it first.
    Element* append(std::unique_ptr<Element> child);
    Element* insert(std::size_t index, std::unique_ptr<Element> child);
    // Convenience: append a new element with the given tag and attributes.
    Element* appendNew(std::string tag, std::vector<Attribute> attributes = {});
    // Detaches a direct child; nullptr when `child` is not a child of this one.
    std::unique_ptr<Element> detach(Element* child);
    void clearChildren();

    // ---- search ----
    // First element matching the path, or nullptr.
    Element* find(std::string_view path) const;
    // Every element matching the path, in document order.
    std::vector<Element*> findall(std::string_view path) const;
    // This element and every element below it, in document order (a parent
    // before its children).
    std::vector<Element*> iter();
    std::vector<const Element*> iter() const;
    // The first element below this one (not itself) with that tag, in document order.
    Element* findDescendant(std::string_view tag) const;
    // Calls f for this element and every element below it, in document order;
    // f answers false to stop. Answers false when stopped.
    bool walk(const std::function<bool(Element&)>& f);

    // True when `other` is this element or below it.
    bool isAncestorOf(const Element* other) const;

private:
    std::string tag_;
    std::vector<Attribute> attributes_;
    std::string text_;
    std::string tail_;
    std::vector<std::unique_ptr<Element>> children_;
    Element* parent_ = nullptr;
};

struct ParseResult {
    std::unique_ptr<Element> root;  // null on failure
    std::string error;              // "not well-formed (invalid token): line 1, column 5"
    explicit operator bool() const { return root != nullptr; }
};

// Documents nested deeper than this are refused (the tree's operations recurse).
inline constexpr std::size_t MAX_DEPTH = 1000;

ParseResult parseString(std::string_view text);
// A file that cannot be read gives an error naming the path.
ParseResult parseFile(const std::string& path);
// True when the text is a well-formed document (within MAX_DEPTH).
bool isWellFormed(std::string_view text);

struct SerializeOptions {
    bool declaration = false;  // write an XML declaration first
    std::string declarationText = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    bool includeTail = false;  // also write the element's own tail
};

// The element as XML text. Attribute values and character data are escaped;
// characters that XML 1.0 cannot carry (control characters other than tab,
// line feed and carriage return) are left out.
std::string toString(const Element& element, const SerializeOptions& options = {});

// Escaping as used by toString.
std::string escapeText(std::string_view s);
std::string escapeAttribute(std::string_view s);

// Indents the tree in place for readable output: every element's text and tail
// that are only white space are replaced by a line break and `indent` per
// level. Elements with non-blank text keep it.
void indentTree(Element& root, std::string_view indent = "\t");

// Writes the element (with declaration when asked) to a file, replacing it
// whole and atomically. Answers an empty string or the error text.
std::string writeFile(const Element& element, const std::string& path, const SerializeOptions& options = {},
                      unsigned mode = 0644);

}  // namespace dzv::xml
