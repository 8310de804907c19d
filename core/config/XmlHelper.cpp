#include "XmlHelper.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <memory>

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include "FatalStop.h"
#include "InputFile.h"
#include "OutputFile.h"

namespace {

// Owns the context and the result of one XPath evaluation, so that every path
// out of a query (including a thrown failure) frees both.
class XPathQuery {
public:
    XPathQuery(xmlDocPtr doc, const std::string& xpath) {
        if (doc == nullptr) {
            return;  // no document: nothing can match
        }
        context = xmlXPathNewContext(doc);
        if (context == nullptr) {
            throw "XPath context could not be created";
        }
        result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
        if (result == nullptr) {
            // A constructor that throws gets no destructor call.
            xmlXPathFreeContext(context);
            context = nullptr;
            throw "XPath expression could not be evaluated";
        }
    }
    ~XPathQuery() {
        if (result != nullptr) {
            xmlXPathFreeObject(result);
        }
        if (context != nullptr) {
            xmlXPathFreeContext(context);
        }
    }
    XPathQuery(const XPathQuery&) = delete;
    XPathQuery& operator=(const XPathQuery&) = delete;

    int Count() const {
        if (result == nullptr || result->nodesetval == nullptr) {
            return 0;
        }
        return result->nodesetval->nodeNr;
    }

    // The match at a zero-based index; null for an index outside the matches,
    // so a caller's stale index never reads past libxml2's node table.
    xmlNodePtr At(int index) const {
        if (index < 0 || index >= Count()) {
            return nullptr;
        }
        return result->nodesetval->nodeTab[index];
    }

private:
    xmlXPathContextPtr context = nullptr;
    xmlXPathObjectPtr result = nullptr;
};

// The last expression evaluated over the current document, with its matches.
// A template is streamed by asking for the count, an attribute and the text of
// every node of one expression; evaluating it once serves all of them. The
// document is never changed in place, only replaced, and replacing it drops
// this result first, so a kept result always describes the current document.
// Failed evaluations are not kept: they report afresh every time.
struct LastQuery {
    std::string xpath;
    std::unique_ptr<XPathQuery> query;
};

LastQuery& Last() {
    static LastQuery* const last = new LastQuery();  // lives as long as the document
    return *last;
}

// Documents parsed from files, by path, each with the bytes it was parsed
// from. Headers load the platform and SPCT files again and again while an
// image is composed; when the file still holds the same bytes, the kept tree
// is made current again instead of parsing anew, which answers every query
// alike since no document is changed in place. A file that changed is parsed
// afresh. Kept for the run.
struct KeptDocument {
    std::string bytes;
    xmlDocPtr doc = nullptr;
};

std::map<std::string, KeptDocument>& KeptDocuments() {
    static auto* const kept = new std::map<std::string, KeptDocument>;
    return *kept;
}

bool IsKept(xmlDocPtr doc) {
    for (const auto& entry : KeptDocuments()) {
        if (entry.second.doc == doc) {
            return true;
        }
    }
    return false;
}

// The whole file, or false when it cannot be read (the parser then reports it).
bool ReadWhole(const std::string& path, std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // Room for the file at once: growing by doubling would hold up to twice it.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0) {
            bytes.reserve(static_cast<size_t>(size));
        }
        std::rewind(file);
    }
    char chunk[16384];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.append(chunk, got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// True when the file holds exactly `bytes`, read a chunk at a time, so that
// a large kept description is not held twice to be compared.
bool HoldsBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char chunk[16384];
    size_t at = 0;
    bool same = true;
    for (size_t got; same && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0; at += got) {
        same = got <= bytes.size() - at && bytes.compare(at, got, chunk, got) == 0;
    }
    same = same && at == bytes.size() && std::ferror(file) == 0;
    std::fclose(file);
    return same;
}

// What a document's text amounts to once every entity reference in it is
// expanded: text, CDATA, comments and attribute values, an entity counted
// each time it is referred to. The parser keeps references as they are, and
// a query expands them afresh for every answer, so a few kilobytes that
// refer many times to a large entity (or to entities that refer to each
// other) become gigabytes only when read. Counting stops once `limit` is
// passed; each entity is measured once.
class ExpandedSize {
public:
    ExpandedSize(xmlDocPtr doc, uint64_t limit) : doc_(doc), limit_(limit) {}

    // True when the document amounts to more than the limit.
    bool Exceeded() {
        Add(doc_->children);
        return total_ > limit_;
    }

private:
    void Add(xmlNodePtr list) {
        for (xmlNodePtr node = list; node != nullptr && total_ <= limit_; node = node->next) {
            switch (node->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                case XML_COMMENT_NODE:
                case XML_PI_NODE:
                    total_ += static_cast<uint64_t>(xmlStrlen(node->content));
                    break;
                case XML_ENTITY_REF_NODE:
                    total_ += Entity(xmlGetDocEntity(doc_, node->name));
                    break;
                case XML_ELEMENT_NODE:
                    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
                        Add(attribute->children);
                    }
                    Add(node->children);
                    break;
                default:
                    break;
            }
        }
    }

    // The size of one expansion of the entity. The parser refuses an entity
    // that refers to itself; one still being measured counts as empty.
    uint64_t Entity(xmlEntityPtr entity) {
        if (entity == nullptr) {
            return 0;
        }
        const auto known = sizes_.find(entity);
        if (known != sizes_.end()) {
            return known->second;
        }
        sizes_[entity] = 0;
        const uint64_t before = total_;
        Add(entity->children);
        // A predefined or not yet parsed entity has no children, only its text.
        uint64_t size = entity->children != nullptr ? total_ - before
                                                    : static_cast<uint64_t>(xmlStrlen(entity->content));
        total_ = before;
        if (size > limit_) {
            size = limit_ + 1;
        }
        sizes_[entity] = size;
        return size;
    }

    xmlDocPtr doc_;
    uint64_t limit_;
    uint64_t total_ = 0;
    std::map<xmlEntityPtr, uint64_t> sizes_;
};

// Only a document that declares entities can expand: one without them is
// taken exactly as parsed.
bool DeclaresEntities(xmlDocPtr doc) {
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (dtd != nullptr && dtd->entities != nullptr) {
            return true;
        }
    }
    return false;
}

// True when the entities of a parsed document would expand it past what an
// XML input may hold.
bool ExpandsPastTheBound(xmlDocPtr doc) {
    return DeclaresEntities(doc) && ExpandedSize(doc, InputFile::kLargestDescription).Exceeded();
}

// Frees a document that expands past the bound and stops the run naming it.
[[noreturn]] void RefuseExpansion(xmlDocPtr doc, const std::string& what, const std::string& abortText) {
    xmlFreeDoc(doc);
    std::fprintf(stderr, "Error: the XML %s expands through its entities to more than %" PRIu64
                 " MiB, the most an XML file may hold\n",
                 what.c_str(), InputFile::kLargestDescription >> 20);
    Utilities::abort("%s", abortText.c_str());
}

// What the tree of one document may take, by an estimate of its nodes:
// the bound of its file. A file of that size holding only text takes about
// its size; one of millions of empty elements would take forty times it,
// each node costing some 160 bytes however little of the file it spends.
constexpr uint64_t kLargestTree = InputFile::kLargestDescription;
constexpr uint64_t kNodeCost = 160;       // a node and its allocation
constexpr uint64_t kAttributeCost = 320;  // an attribute and its text node

// Adds up the nodes the parser builds and stops it once their estimate passes
// kLargestTree. It only watches: the document is built by libxml2's own
// callbacks, exactly as an unwatched parse builds it.
class TreeBudget {
public:
    explicit TreeBudget(xmlParserCtxtPtr ctxt) : builder_(*ctxt->sax) {
        active_ = this;
        xmlSAXHandler& sax = *ctxt->sax;
        sax.startElementNs = StartElement;
        sax.characters = Characters;
        sax.ignorableWhitespace = builder_.ignorableWhitespace == builder_.characters ? Characters : Blanks;
        sax.cdataBlock = CData;
        sax.comment = Comment;
        sax.processingInstruction = Instruction;
        sax.reference = Reference;
    }
    ~TreeBudget() { active_ = nullptr; }
    TreeBudget(const TreeBudget&) = delete;
    TreeBudget& operator=(const TreeBudget&) = delete;

    bool Exceeded() const { return used_ > kLargestTree; }

private:
    static void Spend(void* ctx, uint64_t bytes) {
        active_->used_ += bytes;
        if (active_->Exceeded()) {
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        }
    }
    // Text joins a text node that ends the current element's children.
    static uint64_t TextCost(void* ctx, int length) {
        const xmlNodePtr parent = static_cast<xmlParserCtxtPtr>(ctx)->node;
        const bool joins = parent != nullptr && parent->last != nullptr && parent->last->type == XML_TEXT_NODE;
        return static_cast<uint64_t>(length > 0 ? length : 0) + (joins ? 0 : kNodeCost);
    }
    static void StartElement(void* ctx, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri,
                             int namespaces, const xmlChar** namespaceList, int attributes, int defaulted,
                             const xmlChar** attributeList) {
        uint64_t cost = kNodeCost * (1 + static_cast<uint64_t>(namespaces > 0 ? namespaces : 0));
        for (int i = 0; i < attributes; ++i) {
            // Each attribute: name, prefix, URI, value start, value end.
            cost += kAttributeCost + static_cast<uint64_t>(attributeList[i * 5 + 4] - attributeList[i * 5 + 3]);
        }
        active_->builder_.startElementNs(ctx, name, prefix, uri, namespaces, namespaceList, attributes, defaulted,
                                         attributeList);
        Spend(ctx, cost);
    }
    static void Characters(void* ctx, const xmlChar* text, int length) {
        const uint64_t cost = TextCost(ctx, length);
        active_->builder_.characters(ctx, text, length);
        Spend(ctx, cost);
    }
    static void Blanks(void* ctx, const xmlChar* text, int length) {
        if (active_->builder_.ignorableWhitespace != nullptr) {
            active_->builder_.ignorableWhitespace(ctx, text, length);
        }
    }
    static void CData(void* ctx, const xmlChar* text, int length) {
        active_->builder_.cdataBlock(ctx, text, length);
        Spend(ctx, kNodeCost + static_cast<uint64_t>(length > 0 ? length : 0));
    }
    static void Comment(void* ctx, const xmlChar* text) {
        active_->builder_.comment(ctx, text);
        Spend(ctx, kNodeCost + static_cast<uint64_t>(xmlStrlen(text)));
    }
    static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
        active_->builder_.processingInstruction(ctx, target, data);
        Spend(ctx, kNodeCost + static_cast<uint64_t>(xmlStrlen(data)));
    }
    static void Reference(void* ctx, const xmlChar* name) {
        active_->builder_.reference(ctx, name);
        Spend(ctx, kNodeCost);
    }

    static TreeBudget* active_;
    const xmlSAXHandler builder_;
    uint64_t used_ = 0;
};

TreeBudget* TreeBudget::active_ = nullptr;

// xmlParseFile, with the parser's nodes counted: null when the file does not
// parse (the parser has said why) or, with `tooLarge` set, when its tree
// would pass kLargestTree.
xmlDocPtr ParseFile(const std::string& path, bool& tooLarge) {
    tooLarge = false;
    xmlParserCtxtPtr ctxt = xmlCreateFileParserCtxt(path.c_str());
    if (ctxt == nullptr) {
        return nullptr;
    }
    if (ctxt->directory == nullptr) {
        ctxt->directory = xmlParserGetDirectory(path.c_str());
    }
    ctxt->recovery = 0;
    {
        TreeBudget budget(ctxt);
        xmlParseDocument(ctxt);
        tooLarge = budget.Exceeded();
    }
    xmlDocPtr doc = ctxt->myDoc;
    if (!ctxt->wellFormed || tooLarge) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    return doc;
}

const XPathQuery& Evaluate(xmlDocPtr doc, const std::string& xpath) {
    LastQuery& last = Last();
    if (!last.query || last.xpath != xpath) {
        last.query.reset();
        last.query = std::make_unique<XPathQuery>(doc, xpath);
        last.xpath = xpath;
    }
    return *last.query;
}

// Takes ownership of a string libxml2 allocated and hands out a copy.
std::string TakeXmlString(xmlChar* text, bool& present) {
    present = text != nullptr;
    if (text == nullptr) {
        return std::string();
    }
    std::string copy(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return copy;
}

}  // namespace

XmlHelper* XmlHelper::Instance() {
    static XmlHelper* instance = new XmlHelper();
    return instance;
}

XmlHelper::XmlHelper() : document(nullptr) {
    Utilities::traceMemory(" --> Initializing XML Parser");
    xmlInitParser();
}

XmlHelper::~XmlHelper() {
    if (document != nullptr) {
        Utilities::traceMemory(" <-- Freeing XML Document");
        FreeDocuments();
        Utilities::traceMemory(" <-- Cleaning XML Parser");
        xmlCleanupParser();
    }
}

void XmlHelper::FreeDocuments() {
    Last() = LastQuery();  // its nodes belong to the documents going away
    if (document != nullptr && !IsKept(document)) {
        xmlFreeDoc(document);
    }
    document = nullptr;
    for (auto& entry : KeptDocuments()) {
        xmlFreeDoc(entry.second.doc);
    }
    std::map<std::string, KeptDocument>().swap(KeptDocuments());
}

void XmlHelper::ResetForTesting() {
    Instance()->FreeDocuments();
    xmlResetLastError();  // the parser keeps its last message until the next one
}

void XmlHelper::ReplaceDocument(xmlDocPtr replacement) {
    if (replacement == document) {
        return;  // the kept result still describes it
    }
    Last().query.reset();  // its nodes belong to the document going away
    if (document != nullptr && !IsKept(document)) {
        xmlFreeDoc(document);
    }
    document = replacement;
}

bool XmlHelper::SetFile(const std::string& path) {
    try {
        Utilities::traceMemory(" --> Allocating XML Document from disk");
        InputFile::Check(path);
        auto kept = KeptDocuments().find(path);
        if (kept != KeptDocuments().end() && HoldsBytes(path, kept->second.bytes)) {
            ReplaceDocument(kept->second.doc);
            return true;
        }
        std::string bytes;
        const bool readable = ReadWhole(path, bytes);
        if (kept != KeptDocuments().end()) {
            // Stale: the current document, if it is this one, is freed when replaced.
            const xmlDocPtr stale = kept->second.doc;
            KeptDocuments().erase(kept);
            if (stale != document) {
                xmlFreeDoc(stale);
            }
        }
        bool tooLarge = false;
        xmlDocPtr parsed = ParseFile(path, tooLarge);
        if (tooLarge) {
            std::fprintf(stderr,
                         "Error: the XML file %s holds more nodes than fit in %" PRIu64
                         " MiB, the most an XML file may take in memory\n",
                         path.c_str(), kLargestTree >> 20);
            Utilities::abort("Error in Parsing XML file %s", path.c_str());
        }
        if (parsed == nullptr) {
            std::fprintf(stderr, "Error parsing XML File: %s\n", path.c_str());
            Utilities::abort("Error in Parsing XML file %s", path.c_str());
        }
        if (ExpandsPastTheBound(parsed)) {
            RefuseExpansion(parsed, "file " + path, "Error in Parsing XML file " + path);
        }
        ReplaceDocument(parsed);
        if (readable) {
            KeptDocuments()[path] = KeptDocument{std::move(bytes), parsed};
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error parsing XML File. Details: %s\n", e.what());
        Utilities::abort("Error in Parsing XML file ");
    }
    return true;
}

bool XmlHelper::SetDoc(std::string text) {
    Utilities::traceMemory(" --> Allocating XML Document from memory");
    xmlDocPtr parsed = xmlParseDoc(reinterpret_cast<const xmlChar*>(text.c_str()));
    if (parsed == nullptr) {
        std::fprintf(stderr, "Error parsing XML text\n");
        Utilities::abort("Error in Parsing XML text");
    }
    if (ExpandsPastTheBound(parsed)) {
        RefuseExpansion(parsed, "text", "Error in Parsing XML text");
    }
    ReplaceDocument(parsed);
    return true;
}

void XmlHelper::FatalStop() {
    throw ::FatalStop(
        "\n\nKAVRU Stitcher Fatal Error: Nodes are missing from input XML file.\nProgram terminating...", 255);
}

int XmlHelper::GetNodeCount(std::string xpath) {
    try {
        return Evaluate(document, xpath).Count();
    } catch (const ::FatalStop&) {
        throw;
    } catch (...) {
        // Every expression the tool evaluates is a fixed, valid one: an invalid
        // one is treated like the other queries rather than counted as zero.
        FatalStop();
    }
}

std::string XmlHelper::SelectSingleNodeImp(std::string xpath, int index) {
    std::string text;
    {
        xmlNodePtr node = Evaluate(document, xpath).At(index);
        if (node == nullptr) {
            Utilities::log(LogMask::Xml, "SelectSingleNode xpath query: '%s' size is 0", xpath.c_str());
            Utilities::log(LogMask::Xml, "Could not find the Node ");
            return std::string();
        }
        if (node->type != XML_ELEMENT_NODE) {
            throw "Selected node is not an element";
        }
        bool present = false;
        text = TakeXmlString(xmlNodeGetContent(node), present);
    }
    if (xpath.find("hdr_node") != std::string::npos) {
        CleanUp(text);
        Utilities::log(LogMask::Xml, "xpath: %s  [%d]    =  %s", xpath.c_str(), index, text.c_str());
    }
    return text;
}

std::string XmlHelper::SelectSingleAttributeImp(std::string xpath, int index, std::string name) {
    std::string value;
    {
        xmlNodePtr node = Evaluate(document, xpath).At(index);
        if (node == nullptr) {
            throw "No node matches the expression";
        }
        if (node->type != XML_ELEMENT_NODE) {
            throw "Selected node is not an element";
        }
        bool present = false;
        value = TakeXmlString(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str())), present);
        if (!present) {
            throw "Attribute is missing";
        }
        Utilities::log(LogMask::Xml, "Attribute name : %s, value: %s", name.c_str(), value.c_str());
    }
    CleanUp(value);
    return value;
}

std::string XmlHelper::SelectSingleNode(std::string xpath, int index) {
    try {
        return SelectSingleNodeImp(xpath, index);
    } catch (const ::FatalStop&) {
        throw;
    } catch (...) {
        FatalStop();
    }
}

std::string XmlHelper::SelectSingleAttribute(std::string xpath, int index, std::string name) {
    try {
        return SelectSingleAttributeImp(xpath, index, name);
    } catch (const ::FatalStop&) {
        throw;
    } catch (...) {
        FatalStop();
    }
}

std::string XmlHelper::_cleanup_data(const char* text) {
    std::string cleaned(text != nullptr ? text : "");
    CleanUp(cleaned);
    return cleaned;
}

void XmlHelper::CleanUp(std::string& text) {
    // In place: a text that entities expanded may be tens of megabytes.
    const size_t start = !text.empty() && text[0] == '\n' ? 1 : 0;
    const auto kept = std::remove(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), ' ');
    text.erase(kept, text.end());
    text.erase(0, start);
}
