/*
 * Lets the report tests build a project and read back what a report run wrote. ListReports takes a
 * snapshot of the reports folder, and NewReports compares against a snapshot taken before the run.
 * ReadDocument unzips each new file and checks that every XML and relationship part parses. It
 * then walks word/document.xml to collect the text, the page breaks and the picture sizes. Each
 * picture is found by matching its blip's embed id to a Target in the document's relationships,
 * and its size is read from the PNG header. OpenerStandIn changes PATH in SetUp, so it takes
 * effect only once it is registered as a gtest environment.
 */
#pragma once

// What the report window tests share: a project of scans and comparisons,
// the reports written into the test process's own data folder read back
// with libzip and libxml2, and a stand-in for the desktop's opener first on
// PATH for the whole executable, so that no test ever opens a real program.
#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/App/Report/DocxApplication.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "common/TempDir.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sondrake::test {

// Puts a stand-in xdg-open first on PATH; it appends each path it is given
// to a file.
class OpenerStandIn final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Held in a member so that the folder and its script outlive SetUp and stay on PATH for
        // every test.
        bin_ = std::make_unique<TempDir>();
        log_ = *bin_ / "opened";
        // Each call appends its first argument and a newline to the log file, whose path is
        // written into the script; Opened later splits the log on those newlines.
        qel::fs::WriteFile(*bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
        ::chmod((*bin_ / "xdg-open").c_str(), 0755);
        // The folder is put before the existing PATH so that an xdg-open found there wins; if PATH
        // is unset, the result is the folder followed by a bare colon.
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (bin_->Path() + ":" + (path ? path : "")).c_str(), 1);
    }
    // Every path opened so far, in order.
    static std::vector<std::string> Opened()
    {
        std::vector<std::string> lines;
        // The log exists only after the first open, so no file means nothing was opened yet.
        if (!qel::fs::Exists(log_))
            return lines;
        const std::string text = qel::fs::ReadFile(log_);
        std::size_t start = 0;
        // Only text that ends in a newline counts: "a\nb\n" gives {"a", "b"}, and any trailing
        // text without a newline is dropped.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    std::unique_ptr<TempDir> bin_;
    // Static so that the static Opened can reach it without an instance; SetUp assigns it.
    static inline std::string log_;
};

// Returns bare file names, not paths; a reports folder that does not exist gives an empty set
// instead of an error.
inline std::set<std::string> ListReports()
{
    std::set<std::string> names;
    const std::string directory = qel::GetReportsDirectory();
    if (qel::fs::IsDirectory(directory))
        for (const std::string& name : qel::fs::GetDirectoryItems(directory))
            names.insert(name);
    return names;
}

// The report files that appeared since before (full paths).
inline std::vector<std::string> NewReports(const std::set<std::string>& before)
{
    std::vector<std::string> added;
    for (const std::string& name : ListReports())
        if (!before.contains(name))
            added.push_back(qel::GetReportsDirectory() + "/" + name);
    return added;
}

// What a written document holds, as a reader sees it.
struct Document {
    // Starts true and turns false once any .xml or .rels part fails to parse.
    bool wellFormed = true;
    std::set<std::string> parts;
    // The paragraphs' text: one "\n" per paragraph end, "\t" per tab.
    std::string text;
    int pageBreaks = 0;
    // Width and height of each pasted picture's PNG, in document order.
    std::vector<std::pair<int, int>> pictures;
};

namespace detail {

inline std::map<std::string, std::string> ReadParts(const std::string& path)
{
    std::map<std::string, std::string> parts;
    int error = 0;
    // On failure, error receives the libzip code, the test gets a nonfatal failure, and the empty
    // map makes ReadDocument also fail on the missing body.
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(zip, nullptr) << path << ": libzip error " << error;
    if (!zip)
        return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Entries that cannot be stat'ed or opened are skipped and never show up in
        // Document::parts.
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            continue;
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file)
            continue;
        const zip_int64_t read = zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        // After a short read the part is still stored, with its tail left as the zero bytes it was
        // created with.
        EXPECT_EQ(read, static_cast<zip_int64_t>(stat.size)) << stat.name;
        parts[stat.name] = std::move(bytes);
    }
    zip_close(zip);
    return parts;
}

inline xmlDocPtr Parse(const std::string& xml)
{
    // XML_PARSE_NONET stops the parser from fetching anything over the network; the result is null
    // for malformed input, which callers treat as not well formed.
    return xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr, XML_PARSE_NONET);
}

inline std::string Attribute(xmlNodePtr node, const char* name)
{
    // Matches the local name only, so a prefixed attribute such as r:embed is found by "embed"; a
    // missing attribute and an empty one both give "".
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
        if (std::string(reinterpret_cast<const char*>(attribute->name)) != name)
            continue;
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    return {};
}

inline void Walk(xmlNodePtr node, Document& document, std::vector<std::string>& embeds)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char*>(node->name);
        // Names are compared without their namespace prefix, so w:t, w:tab, w:br and a:blip all
        // match; a t element's text is taken whole and its children are not walked.
        if (name == "t") {
            xmlChar* content = xmlNodeGetContent(node);
            document.text += content ? reinterpret_cast<const char*>(content) : "";
            xmlFree(content);
            continue;
        }
        if (name == "tab")
            document.text += '\t';
        if (name == "br" && Attribute(node, "type") == "page")
            ++document.pageBreaks;
        if (name == "blip")
            embeds.push_back(Attribute(node, "embed"));
        // Children are walked before the newline is added, so <p><r><t>A</t><tab/><t>B</t></r></p>
        // gives "A\tB\n".
        Walk(node->children, document, embeds);
        if (name == "p")
            document.text += '\n';
    }
}

inline std::pair<int, int> PngSize(const std::string& png)
{
    // At least 24 bytes are needed to reach the height field; bytes 1 to 3 of a PNG signature
    // spell "PNG". Anything else gives {-1, -1}.
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0)
        return {-1, -1};
    // Reads four bytes big-endian: 00 00 01 F4 gives 500. Width sits at offset 16 and height at
    // offset 20.
    const auto word = [&](std::size_t at) {
        return static_cast<int>((static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
                                (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
                                (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
                                static_cast<unsigned>(static_cast<unsigned char>(png[at + 3])));
    };
    return {word(16), word(20)};
}

} // namespace detail

inline Document ReadDocument(const std::string& path)
{
    Document document;
    const auto parts = detail::ReadParts(path);
    for (const auto& [name, bytes] : parts) {
        document.parts.insert(name);
        // Only .xml and .rels parts are parsed; media and other binary parts are only listed.
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            xmlDocPtr xml = detail::Parse(bytes);
            document.wellFormed = document.wellFormed && xml != nullptr;
            if (xml)
                xmlFreeDoc(xml);
        }
    }
    // Picture relationships: id -> target below word/.
    std::map<std::string, std::string> targets;
    // Relationship targets are relative to word/, which is why 219 prefixes "word/" to each one.
    if (const auto rels = parts.find("word/_rels/document.xml.rels"); rels != parts.end()) {
        if (xmlDocPtr xml = detail::Parse(rels->second)) {
            for (xmlNodePtr node = xmlDocGetRootElement(xml)->children; node; node = node->next)
                if (node->type == XML_ELEMENT_NODE)
                    targets[detail::Attribute(node, "Id")] = detail::Attribute(node, "Target");
            xmlFreeDoc(xml);
        }
    }
    const auto body = parts.find("word/document.xml");
    // A missing body is a nonfatal failure and leaves the document with no text, breaks or
    // pictures.
    EXPECT_NE(body, parts.end());
    if (body == parts.end())
        return document;
    xmlDocPtr xml = detail::Parse(body->second);
    if (!xml)
        return document;
    std::vector<std::string> embeds;
    detail::Walk(xmlDocGetRootElement(xml), document, embeds);
    xmlFreeDoc(xml);
    for (const std::string& id : embeds) {
        // operator[] yields "" for an unknown id, so "word/" is looked up, not found, and the
        // picture is recorded as {-1, -1}.
        const auto media = parts.find("word/" + targets[id]);
        document.pictures.push_back(media == parts.end() ? std::pair{-1, -1} : detail::PngSize(media->second));
    }
    return document;
}

// How often needle occurs in text.
inline int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    // Matches do not overlap because the search resumes after each match: Count("aaaa", "aa") is
    // 2.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

template <typename T>
std::shared_ptr<T> AddNode(const std::shared_ptr<qel::Node>& parent, std::string_view name)
{
    // The node is both constructed with its parent and added as a child of it; the tree needs both
    // links.
    auto node = std::make_shared<T>(parent);
    node->SetName(name);
    parent->AddChild(node);
    return node;
}

// A 3 x 3 grid of sweeps of 5 points from 100 MHz, the middle cell louder.
inline void FillGrid(qel::IScanData& data)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Only cell (1,1) uses -30 at points 2 and 4; all other cells use -50 there.
            const float level = (i == 1 && j == 1) ? -30.0f : -50.0f;
            // Each sweep sits at its cell's centre, (i + 0.5) * 0.0075: i = 0 gives 0.00375 and i
            // = 2 gives 0.01875. The three cells span 0 to 0.0225, which matches the ScanArea set
            // in AddCombined.
            data.AddMeasurement(Sweep(100e6, 10e6, {-60.0f, level, -55.0f, level, -60.0f},
                                      {{(static_cast<float>(i) + 0.5f) * 0.0075f,
                                        (static_cast<float>(j) + 0.5f) * 0.0075f, 0.0f}}),
                                qel::RepeatingBehavior::Overwrite);
        }
}

inline std::shared_ptr<qel::SpectralDataViewOptions> SpectralOptions()
{
    return std::make_shared<qel::SpectralDataViewOptions>();
}

inline std::uint64_t AddSpectrum(qel::TaskNode& node, std::string description = {})
{
    auto data = std::make_shared<qel::SpectralScanData>();
    data->AddMeasurement(Sweep(100e6, 1e6, {-70.0f, -40.0f, -65.0f, -50.0f, -72.0f}),
                         qel::RepeatingBehavior::Overwrite);
    data->SetDescription(std::move(description));
    // Returns the id that AddEntry assigns, so tests can refer to the entry later.
    return node.AddEntry(data, SpectralOptions());
}

inline std::uint64_t AddCombined(qel::TaskNode& node, std::string description = {})
{
    auto data = std::make_shared<qel::CombinedScanData>();
    FillGrid(*data);
    data->SetDescription(std::move(description));
    qel::ScanDeviceIdentity scanner;
    scanner.Assign("Dobot", "Magician", "S-17");
    data->SetScannerIdentity(scanner);
    qel::ScanDeviceIdentity analyzer;
    analyzer.Assign("Rigol", "DSA815", "A-3");
    data->SetAnalyzerIdentity(analyzer);
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    // The cell size equals the grid spacing used in FillGrid, and 3 × 0.0075 = 0.0225 gives the
    // ScanArea's far corner.
    options->GridCellSize = 0.0075f;
    options->OverlayShown = false;
    options->ScanAreaValid = true;
    options->ScanArea = qel::BoundingBox{{0.0f, 0.0f, 0.0f}, {0.0225f, 0.0225f, 0.0f}};
    return node.AddEntry(data, options);
}

} // namespace sondrake::test
