// Process-wide access to the current XML document (platform, SPCT or OS XML)
// through XPath queries. Loading a file replaces the document for every reader.
#pragma once

#include <string>

#include <libxml/tree.h>

#include "utils.h"

class XmlHelper {
public:
    static XmlHelper* Instance();

    // Parses the file and makes it the current document. A file that does not
    // parse stops the run: composing headers from no document would silently
    // produce all-zero blocks. So does one whose entities expand it past the
    // 64 MiB an XML file may hold, or whose nodes would take more than that in
    // memory, naming the file.
    bool SetFile(const std::string& path);
    // The same for a document in memory (its entities bounded alike).
    bool SetDoc(std::string text);

    // Number of nodes matched by the expression (0 when none).
    int GetNodeCount(std::string xpath);

    // Text of the index-th (zero-based) matching element; the empty string when
    // nothing matches at that index. Expressions naming "hdr_node" are cleaned.
    std::string SelectSingleNode(std::string xpath, int index);

    // Attribute of the index-th matching element, cleaned. Anything missing is
    // the fatal stop.
    std::string SelectSingleAttribute(std::string xpath, int index, std::string name);

    // The same queries, reporting every failure by throwing a C string.
    std::string SelectSingleNodeImp(std::string xpath, int index);
    std::string SelectSingleAttributeImp(std::string xpath, int index, std::string name);

    // Frees the current document and every document kept by path, as at the
    // start of a run; for tests and fuzz targets, which run many times in one
    // process. The parser itself stays initialised.
    static void ResetForTesting();

    // Drops one leading LF and every space character.
    static std::string _cleanup_data(const char* text);
    // The same, in place.
    static void CleanUp(std::string& text);

private:
    XmlHelper();
    ~XmlHelper();
    XmlHelper(const XmlHelper&) = delete;
    XmlHelper& operator=(const XmlHelper&) = delete;

    void ReplaceDocument(xmlDocPtr replacement);
    void FreeDocuments();
    [[noreturn]] static void FatalStop();

    xmlDocPtr document;
};
