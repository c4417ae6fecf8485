#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"

#include "GUI/Analyzer/VynVariantPanel.hpp"
#include "GUI/MenuLabels.hpp"
#include "GUI/SCPI/DiscoveryDialog.hpp"
#include "GUI/WheelScrollsPanel.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "UIModel/Analyzer/AnalyzerFamilies.hpp"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

namespace {

std::string TextOf(const wxTextCtrl* field)
{
    return std::string(field->GetValue().utf8_str());
}

wxTextCtrl* NumberField(wxWindow* parent, const std::string& text)
{
    auto* field = new wxTextCtrl(parent, wxID_ANY);
    field->ChangeValue(wxString::FromUTF8(text));
    return field;
}

} // namespace

// ---- general panel ----------------------------------------------------------

GeneralAnalyzerParametersPanel::GeneralAnalyzerParametersPanel(wxWindow* parent,
                                                               AnalyzerParameters* parameters,
                                                               bool spatialNode)
    : ApplyablePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      parameters_(parameters)
{
    const double start = parameters_ ? parameters_->GetStartFrequency().Hertz() : 0.0;
    const double stop = parameters_ ? parameters_->GetStopFrequency().Hertz() : 0.0;
    const double rbw = parameters_ ? parameters_->ResolutionBandwidth : 0.0;

    auto* grid = new wxFlexGridSizer(2, 4, 4);
    auto addRow = [&](wxStaticText* label, wxWindow* control) {
        grid->Add(label, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        grid->Add(control, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    };
    if (spatialNode) {
        span_ = new wxCheckBox(this, wxID_ANY, wxEmptyString);
        span_->SetValue(stop - start > 1.0);
        span_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSpanToggled(); });
        addRow(new wxStaticText(this, wxID_ANY, "Enable span: "), span_);
    }
    minLabel_ = new wxStaticText(this, wxID_ANY, "Min Frequency (MHz): ");
    min_ = NumberField(this, fmt::format("{:g}", start / 1e6));
    addRow(minLabel_, min_);
    maxLabel_ = new wxStaticText(this, wxID_ANY, "Max Frequency (MHz): ");
    max_ = NumberField(this, fmt::format("{:g}", stop / 1e6));
    addRow(maxLabel_, max_);
    centerLabel_ = new wxStaticText(this, wxID_ANY, "Center Frequency (MHz): ");
    center_ = NumberField(this, fmt::format("{:g}", start / 1e6));
    addRow(centerLabel_, center_);
    grid->AddSpacer(4);
    grid->AddSpacer(4);
    rbw_ = NumberField(this, fmt::format("{:.6}", rbw / 1000.0));
    addRow(new wxStaticText(this, wxID_ANY, "RBW (kHz): "), rbw_);

    min_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyMin(); });
    max_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyMax(); });
    center_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyCenter(); });
    rbw_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!parameters_)
            return;
        if (const auto number = GeneralPanelNumber(TextOf(rbw_)))
            parameters_->ResolutionBandwidth = *number * 1000.0;
    });

    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxFlexGridSizer(2, 4, 4), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    columns->Add(left, 1, wxEXPAND);
    columns->Add(right, 1, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(columns, 0, wxEXPAND);
    outer->AddStretchSpacer();
    outer->AddSpacer(16);
    SetSizer(outer);

    UpdateFrequencyRows();
    Layout();
}

bool GeneralAnalyzerParametersPanel::CenterShown() const noexcept
{
    return center_->IsShown();
}

void GeneralAnalyzerParametersPanel::UpdateFrequencyRows()
{
    const bool spanOff = span_ && !span_->GetValue();
    centerLabel_->Show(spanOff);
    center_->Show(spanOff);
    for (wxWindow* w : {static_cast<wxWindow*>(minLabel_), static_cast<wxWindow*>(min_),
                        static_cast<wxWindow*>(maxLabel_), static_cast<wxWindow*>(max_)})
        w->Show(!spanOff);
}

void GeneralAnalyzerParametersPanel::OnSpanToggled()
{
    UpdateFrequencyRows();
    if (span_->GetValue()) {
        ApplyMin();
        ApplyMax();
    } else {
        ApplyCenter();
    }
    Layout();
}

// Text that is not a number writes nothing: Validate names its field.

void GeneralAnalyzerParametersPanel::ApplyMin()
{
    if (!parameters_)
        return;
    if (const auto number = GeneralPanelNumber(TextOf(min_)))
        parameters_->SetStartFrequency(Frequency(*number * 1e6));
}

void GeneralAnalyzerParametersPanel::ApplyMax()
{
    if (!parameters_)
        return;
    if (const auto number = GeneralPanelNumber(TextOf(max_)))
        parameters_->SetStopFrequency(Frequency(*number * 1e6));
}

void GeneralAnalyzerParametersPanel::ApplyCenter()
{
    if (!parameters_)
        return;
    const auto number = GeneralPanelNumber(TextOf(center_));
    if (!number)
        return;
    const Frequency centre(*number * 1e6);
    parameters_->SetStartFrequency(centre);
    parameters_->SetStopFrequency(centre);
}

std::expected<void, std::string> GeneralAnalyzerParametersPanel::Validate() const
{
    const bool spanOff = span_ && !span_->GetValue();
    struct Field {
        const wxTextCtrl* field;
        const char* label;
    };
    std::vector<Field> fields;
    if (spanOff) {
        fields.push_back({center_, "Center Frequency (MHz)"});
    } else {
        fields.push_back({min_, "Min Frequency (MHz)"});
        fields.push_back({max_, "Max Frequency (MHz)"});
    }
    fields.push_back({rbw_, "RBW (kHz)"});
    for (const Field& f : fields) {
        if (!GeneralPanelNumber(TextOf(f.field)))
            return std::unexpected(InvalidValueMessage(f.label));
    }
    if (spanOff)
        return {};
    // The range as the fields keep it, which is what is compared, named as
    // typed and, where that differs, as kept: both fields read, as checked
    // above.
    const auto typed = [](const wxTextCtrl* field) {
        const std::string text = TextOf(field);
        return std::pair{Frequency(*GeneralPanelNumber(text) * 1e6), GeneralPanelFrequencyText(text)};
    };
    const auto [start, startText] = typed(min_);
    const auto [stop, stopText] = typed(max_);
    return CheckFrequencyRange(start, stop, FrequencyRangeUse::Sweep, startText, stopText);
}

// ---- settings grid ------------------------------------------------------------

AutoSCPIAnalyzerParametersPanel::AutoSCPIAnalyzerParametersPanel(wxWindow* parent,
                                                                 std::vector<ParametersRow> rows,
                                                                 Writer writer, std::string_view note)
    : ApplyablePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      writer_(std::move(writer))
{
    auto* scrolled = new wxScrolled<wxPanel>(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    const int s = FromDIP(8);
    auto* grid = new wxFlexGridSizer(2, s, s);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        grid->Add(new wxStaticText(scrolled, wxID_ANY, wxString::FromUTF8(row.label)), 0,
                  wxEXPAND | wxALIGN_CENTER_VERTICAL);
        auto* editor = new VynVariantPanel(scrolled);
        editor->SetSCPIValue(row.value, static_cast<VariantPanelSetType>(row.presentation), row.behavior,
                             row.allowAutomatic, row.allowUnset);
        grid->Add(editor, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        rows_.push_back({row.label, editor, row.value});
        // A gap after the frequency range.
        if (i == 1) {
            grid->AddSpacer(2 * s);
            grid->AddSpacer(2 * s);
        }
    }
    grid->AddGrowableCol(1, 1);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(s);
    column->Add(grid, 0, wxEXPAND);
    if (!note.empty())
        column->Add(new wxStaticText(scrolled, wxID_ANY, wxString::FromUTF8(note.data(), note.size())), 0,
                    wxEXPAND);
    column->AddSpacer(s);
    auto* across = new wxBoxSizer(wxHORIZONTAL);
    across->AddSpacer(s);
    across->Add(column, 1, wxEXPAND);
    across->AddSpacer(s);
    scrolled->SetSizer(across);

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(scrolled, 1, wxEXPAND);
    SetSizer(sizer);
    scrolled->FitInside();
    scrolled->SetScrollRate(0, 50);
    ScrollPanelByWheel(*scrolled);
    Layout();
}

std::vector<SCPIStoredValue> AutoSCPIAnalyzerParametersPanel::Values() const
{
    std::vector<SCPIStoredValue> values;
    values.reserve(rows_.size());
    for (const auto& row : rows_) {
        // A row that does not read becomes Nil, which the writer refuses
        // where it needs a value.
        SCPIStoredValue value = row.shown;
        if (!row.editor->GetSCPIValue(value) && row.editor->HoldsUnreadableText())
            value.value = Nil{};
        values.push_back(std::move(value));
    }
    return values;
}

std::expected<void, std::string> AutoSCPIAnalyzerParametersPanel::Validate() const
{
    return writer_ ? writer_(Values(), true) : std::expected<void, std::string>{};
}

void AutoSCPIAnalyzerParametersPanel::Apply()
{
    if (writer_)
        (void)writer_(Values(), false);
}

AutoSCPIAnalyzerParametersPanel* AutoSCPIAnalyzerParametersPanel::ForParameters(wxWindow* parent,
                                                                                AnalyzerParameters& parameters,
                                                                                const VynMapStore& store,
                                                                                FrequencyRangeUse use)
{
    const AnalyzerFamilyRow* family = FindParametersFamily(&parameters);
    if (!family || !family->grid.rows || !family->grid.apply)
        return nullptr;
    const ParametersGrid& grid = family->grid;
    auto rows = grid.rows(parameters, store);
    // A dry run writes into a copy: Validate leaves the parameters alone.
    auto writer = [&parameters, &grid, rows, use](std::span<const SCPIStoredValue> values, bool dryRun) {
        if (dryRun) {
            const auto copy = parameters.Clone();
            return grid.apply(values, rows, *copy, use);
        }
        return grid.apply(values, rows, parameters, use);
    };
    return new AutoSCPIAnalyzerParametersPanel(parent, std::move(rows), std::move(writer), grid.note);
}

// ---- blank panel ----------------------------------------------------------------

void AutoSCPIAnalyzerBlankPanel::OnRunDiscovery(wxCommandEvent&)
{
    {
        DiscoveryDialog dialog(address_);
        dialog.ShowModal();
    }
    if (discovered_)
        discovered_();
}

AutoSCPIAnalyzerBlankPanel::AutoSCPIAnalyzerBlankPanel(wxWindow* parent, std::string_view visaAddress,
                                                       std::function<void()> discovered)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      address_(visaAddress), discovered_(std::move(discovered))
{
    const int wrap = FromDIP(400);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(8);
    if (!address_.empty()) {
        auto* text = new wxStaticText(this, wxID_ANY,
                                      "We need to detect features of the spectrum before you can adjust its "
                                      "settings. Click the button below to start the feature detection process.");
        text->Wrap(wrap);
        column->Add(text);
        column->AddSpacer(8);
        auto* button = new wxButton(this, wxID_ANY, "Run Feature Detection");
        button->Bind(wxEVT_BUTTON, &AutoSCPIAnalyzerBlankPanel::OnRunDiscovery, this);
        column->Add(button);
        column->AddSpacer(8);
    } else {
        auto* text = new wxStaticText(
            this, wxID_ANY,
            wxString::FromUTF8(fmt::format("We need to detect features of the spectrum before you can adjust its "
                                           "settings. Go to {} to begin the process.",
                                           menu::MenuPath({menu::kInstrument, menu::kFeatureDiscovery}))));
        text->Wrap(wrap);
        column->Add(text);
        column->AddSpacer(8);
    }
    column->AddSpacer(8);
    auto* across = new wxBoxSizer(wxHORIZONTAL);
    across->AddSpacer(8);
    across->Add(column, 1, wxEXPAND);
    across->AddSpacer(8);
    SetSizer(across);
}

} // namespace qel
