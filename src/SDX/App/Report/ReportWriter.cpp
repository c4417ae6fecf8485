/*
 * Gathers the selected scans and comparisons of a project tree into ReportItem records and types
 * them into a document through WordAutomation. CollectReportItems copies the node texts and scan
 * details up front, so the writer later reads only its items. The writer is driven as Begin once,
 * then WriteNext per item, with next_ counting finished items. Each item asks the picture source
 * to show it, then copies every matching view's picture to the clipboard and pastes it. The
 * destructor uses next_ to mark a document whose items were not all written.
 */
#include "SDX/App/Report/ReportWriter.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/TaskNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Report/DocxApplication.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/System/Clipboard.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace qel {

namespace {

std::string FormatLocal(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:%F %T}", local);
}

std::string FieldText(const ScanDeviceIdentity::Field& field)
{
    // Device fields are fixed-size char arrays that may lack a terminator; strnlen stops at the
    // first NUL or at the array's end, so a full field is taken whole.
    return std::string(field.data(), ::strnlen(field.data(), field.size()));
}

ReportItem::Device DeviceOf(const ScanDeviceIdentity& identity)
{
    return {FieldText(identity.Manufacturer), FieldText(identity.Name), FieldText(identity.Serial)};
}

ReportItem ItemOf(const std::shared_ptr<Node>& node, std::uint64_t id)
{
    ReportItem item;
    item.id = id;
    item.node = node.get();
    // owner keeps the node alive while the item exists; node is the raw identity WriteNext
    // compares to decide when a heading is typed.
    item.owner = node;
    item.nodeName = node->GetName();
    item.nodeType = std::string(node->GetDisplayName());
    item.nodeDescription = node->GetDescription();
    return item;
}

} // namespace

void CollectReportItems(const std::shared_ptr<Node>& node, const std::set<std::uint64_t>& selected,
                        std::vector<ReportItem>& items)
{
    if (!node)
        return;
    const HeldKind kind = node->GetHeldKind();
    // Items come out in the order GetHeldIds gives; selected ids that no held entry matches are
    // never visited and produce nothing.
    for (const std::uint64_t id : node->GetHeldIds()) {
        if (!selected.contains(id))
            continue;
        HeldItem held = node->FindHeld(id);
        ReportItem item = ItemOf(node, id);
        if (kind == HeldKind::Results) {
            // A scan id whose lookup yields no result is skipped rather than reported empty.
            if (!held.result)
                continue;
            item.kind = ReportItem::Kind::Scan;
            // Without scan data the item keeps an empty description, the epoch as its time and
            // empty devices.
            if (const auto& data = held.result->data) {
                // A failed scan lists only its own id, which TypeIdLines later prints in red.
                if (data->GetState() == ScanDataState::Failed)
                    item.endedInError.push_back(id);
                // The time conversion below clamps before multiplying by 100 so the product fits
                // in int64; a stored 10,000,000 becomes 1,000,000,000 ns, one second after the
                // epoch.
                item.description = data->GetDescription();
                // Creation times are 100 ns units since 1970.
                item.created = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::nanoseconds(static_cast<std::int64_t>(
                            std::min<std::uint64_t>(data->GetTime(), INT64_MAX / 100) * 100))));
                item.scanner = DeviceOf(data->GetIdentity().Scanner);
                item.analyzer = DeviceOf(data->GetIdentity().Analyzer);
            }
            item.entry = std::move(held.result);
        } else if (kind == HeldKind::Comparisons) {
            item.kind = ReportItem::Kind::Comparison;
            // With no comparison or no project the error list stays empty.
            if (held.comparison)
                if (const Project* project = node->GetProject())
                    item.endedInError = FindScansEndedInError(*project, held.comparison->GetEntryIds());
            item.comparison = std::move(held.comparison);
        } else {
            // A node holding neither kind gives no items, but its children are still visited.
            continue;
        }
        items.push_back(std::move(item));
    }
    // Children come after the node's own items, which makes the order pre-order.
    for (std::size_t i = 0; i < node->GetChildCount(); ++i)
        CollectReportItems(node->GetChild(i), selected, items);
}

ReportWriter::ReportWriter(WordAutomation& word, IReportPictureSource& pictures, std::vector<ReportItem> items,
                           std::chrono::milliseconds pasteWait)
    : word_(word)
    , pictures_(pictures)
    , items_(std::move(items))
    , pasteWait_(pasteWait)
{
}

ReportWriter::~ReportWriter()
{
    // With no document, as when Begin failed, MarkReportStopped marks nothing.
    if (next_ < items_.size())
        MarkReportStopped(word_.GetDocument(), next_, items_.size());
}

void ReportWriter::Begin(std::string_view version, std::chrono::system_clock::time_point now)
{
    word_.AddDocument();
    // AddDocument reports failure through its status rather than throwing, so the status is
    // checked before anything is typed.
    if (word_.GetStatus() != WordAutomation::Status::Ok)
        throw std::runtime_error("An error occurred while trying to generate the report.");
    word_.SetVisible(true);
    word_.SetFontName("Arial");
    word_.SetBold(true);
    word_.SetFontSize(24);
    // Colours are fractions from 0 to 1; ColorValue turns 1, 0.5, 0 into 255 + 127 * 256 = 32767.
    word_.SetColor(1.0f, 0.5f, 0.0f);
    word_.TypeText("So");
    word_.SetColor(0.3f, 0.3f, 0.3f);
    word_.TypeText("ndrake");
    word_.SetColor(0.0f, 0.0f, 0.0f);
    word_.TypeText(" Report\n");
    word_.SetBold(true);
    word_.SetFontSize(8);
    word_.SetColor(0.8f, 0.8f, 0.8f);
    word_.TypeText(fmt::format("Template generated on {}", FormatLocal(now)));
    word_.SetFontSize(12);
    word_.SetColor(0.0f, 0.0f, 0.0f);
    // The label is typed bold and the value plain, so bold is off after each line.
    const auto line = [this](std::string_view label, std::string_view value) {
        word_.SetBold(true);
        word_.TypeText(label);
        word_.SetBold(false);
        word_.TypeText(value);
    };
    line("\nCompany:", " -");
    line("\nReporter:", " -");
    line("\nVersion: ", version);
    // Devices come only from the first item and only when it is a scan; a report that starts with
    // a comparison has no scanner or analyzer lines.
    if (!items_.empty() && items_.front().kind == ReportItem::Kind::Scan) {
        const ReportItem& first = items_.front();
        const auto device = [](const ReportItem::Device& d) {
            return fmt::format("{} - {} ({})", d.name, d.manufacturer, d.serial);
        };
        // A device with an empty name is left out even when its manufacturer or serial is set.
        if (!first.scanner.name.empty())
            line("\nScanner: ", device(first.scanner));
        if (!first.analyzer.name.empty())
            line("\nAnalyzer: ", device(first.analyzer));
    }
    word_.InsertBreak();
}

void ReportWriter::TypeIdLines(const std::string& lines, const std::vector<std::uint64_t>& endedInError)
{
    // Without errors the id lines get one closing newline; with them, the red lines go between the
    // id lines and that newline.
    if (endedInError.empty()) {
        word_.TypeText(lines + "\n");
        return;
    }
    word_.TypeText(lines);
    // Only the first three components are used as red, green and blue.
    const Vector<float, 4> red = ScanEndedInErrorColourFractions();
    word_.SetColor(red.x(), red.y(), red.z());
    for (const std::uint64_t id : endedInError)
        word_.TypeText(ScanEndedInErrorLine(id) + "\n");
    // Black is restored so the text after the error lines is not red.
    word_.SetColor(0.0f, 0.0f, 0.0f);
    word_.TypeText("\n");
}

void ReportWriter::Paste()
{
    word_.Paste();
    // A zero or negative wait skips the sleep.
    if (pasteWait_.count() > 0)
        std::this_thread::sleep_for(pasteWait_);
}

bool ReportWriter::WriteNext()
{
    if (next_ >= items_.size())
        return false;
    const ReportItem& item = items_[next_];
    // A heading is typed for the first item and whenever the node changes, so adjacent items of
    // one node share a heading.
    if (!anyWritten_ || item.node != lastNode_) {
        anyWritten_ = true;
        lastNode_ = item.node;
        word_.SetFontSize(14);
        word_.SetColor(0.0f, 0.0f, 0.5f);
        word_.TypeText(fmt::format("Node: {}\nType: {}\nDescription:\n{}\n\n", item.nodeName, item.nodeType,
                                   item.nodeDescription));
    }
    // Comparisons keep "-" as their note; scans use their description, even when empty.
    std::string notes = "-";
    // The item is shown before any view is read, so the views render this item.
    pictures_.ShowItem(item);
    word_.SetFontSize(12);
    word_.SetColor(0.0f, 0.0f, 0.0f);
    if (item.kind == ReportItem::Kind::Scan) {
        notes = item.description;
        TypeIdLines(fmt::format("Scan ID: #{}\nDate/Time: {}\n", item.id, FormatLocal(item.created)),
                    item.endedInError);
        for (IReportView* view : pictures_.GetViews()) {
            if (!view)
                continue;
            const IReportView::Kind kind = view->GetKind();
            if (kind != IReportView::Kind::Spectral && kind != IReportView::Kind::Spatial)
                continue;
            view->WaitForData();
            // A failed copy must not leave the previous picture to be pasted.
            Clipboard::ClearLastImage();
            // Spectral pictures are 1200 x 300, spatial ones 1200 x 600; the copy's result is not
            // checked because the cleared clipboard makes a failed copy paste nothing.
            view->CopyImageToClipboard(0, 1200, kind == IReportView::Kind::Spectral ? 300 : 600);
            Paste();
        }
    } else {
        TypeIdLines(fmt::format("Comparison ID: #{}\n", item.id), item.endedInError);
        for (IReportView* view : pictures_.GetViews()) {
            if (!view || view->GetKind() != IReportView::Kind::Comparison)
                continue;
            view->WaitForData();
            // Pictures are copied by index until a copy returns false; when index 0 fails, nothing
            // of that view is pasted.
            for (int n = 0;; ++n) {
                Clipboard::ClearLastImage();
                if (!view->CopyImageToClipboard(n, 1200, 600))
                    break;
                Paste();
                view->WaitForData();
            }
        }
    }
    word_.TypeText("\nNotes: ");
    word_.TypeText(notes);
    word_.TypeText("\n");
    word_.InsertBreak();
    // next_ advances only after the whole item, so an item that throws midway counts as unwritten
    // and the destructor marks the report stopped before it.
    ++next_;
    return true;
}

int ReportWriter::GetPercent() const noexcept
{
    // Integer division rounds down: 2 of 3 items gives 66; an empty list gives 0 instead of
    // dividing by zero.
    return items_.empty() ? 0 : static_cast<int>(next_ * 100 / items_.size());
}

std::string ReportWriter::GetProgressLabel() const
{
    // Before the first item the counts are left out.
    if (next_ == 0)
        return "0%";
    return fmt::format("{}% ( {} / {} )", GetPercent(), next_, items_.size());
}

} // namespace qel
