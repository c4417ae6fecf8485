/*
 * Implements the SCPI analyzer driver and its parameter type, whose settings are a label-keyed map
 * of typed values. The driver works through a connection and a feature set, which it finds in a
 * store by the instrument's manufacturer and serial. TryOpen opens the connection, and
 * LoadFeatureSet then queries the identity and attaches the matching store entry to the scan
 * state. InitAnalyzer reloads that entry and runs the SCPIScan set-up chain; GetFrequencyRange and
 * GetMeasurement then read through the same state, and ResetAnalyzer runs the end commands. Open
 * failures go through a process-wide table, which logs each failure text of an address once until
 * an open succeeds.
 */
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qel {

namespace {

// Length limit that Serialize passes to SerializeString for the manufacturer, the serial and every
// label.
constexpr std::size_t kMaxStoredText = 1000;
// The smallest entry record: an empty label (4), unit index (4) and kind (1).
constexpr std::size_t kMinEntryBytes = 9;
// Stop frequency reported when the settings hold no Frequency under the stop key; the start
// frequency falls back to 0 Hz instead.
constexpr double kDefaultStopHz = 1e9;

const SerializableRegistration<AutoSCPIAnalyzerParameters> registerAutoSCPIAnalyzerParameters;

// The last open failure logged per address. The device loader makes a new
// analyzer for an address that failed in every pass; the same failure again
// is not logged again, a different one is, and so is the next one after an
// open that worked.
class OpenFailures final {
public:
    // Function-local static: one table per process, built on first use and shared by every
    // analyzer, which is why each access takes the mutex.
    static OpenFailures& Process()
    {
        static OpenFailures failures;
        return failures;
    }
    // True when this failure of the address is not the one logged last.
    bool IsNew(const std::string& address, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        // try_emplace stores the text only for an address with no entry yet; an existing entry is
        // left alone, so the comparison below sees the text logged last.
        auto [entry, inserted] = last_.try_emplace(address, text);
        if (inserted)
            return true;
        // A repeated text stays silent, and a different text replaces the stored one, so failures
        // A, B, A are all logged.
        if (entry->second == text)
            return false;
        entry->second = text;
        return true;
    }
    // Called after a successful open, so the next failure of this address is logged even when its
    // text matches an earlier one.
    void Forget(const std::string& address)
    {
        std::lock_guard lock(mutex_);
        last_.erase(address);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> last_;
};

void SetFrequencyEntry(SCPISettings& settings, const char* key, Frequency frequency)
{
    // A missing key is inserted with unit index -1; an existing entry, whatever it held, has only
    // its value replaced by the Frequency.
    const auto [entry, inserted] = settings.try_emplace(key, SCPIStoredValue{frequency, -1});
    if (!inserted)
        entry->second.value = frequency; // keeps the unit the panel chose
}

Frequency GetFrequencyEntry(const SCPISettings& settings, const char* key, double fallback)
{
    const auto found = settings.find(key);
    if (found != settings.end()) {
        // An entry that holds any other alternative, such as Nil or a string, counts as missing
        // and yields the fallback.
        if (const auto* frequency = std::get_if<Frequency>(&found->second.value))
            return *frequency;
    }
    return Frequency(fallback);
}

void SerializeStoredValue(std::string& out, const VynValue& value)
{
    // The kind byte is the variant index. Values only read back as written if VynValue's
    // alternatives lie in the order the reader below assumes: Nil at 0, then int64 through unset
    // at 1 to 7.
    SerializeValue(out, static_cast<std::uint8_t>(value.index()));
    std::visit(
        [&](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            // Only five alternatives write bytes after the kind: dBm as a float and Frequency as
            // its hertz double. Nil, auto and unset are the kind byte alone.
            if constexpr (std::is_same_v<T, std::int64_t>)
                SerializeValue(out, alternative);
            else if constexpr (std::is_same_v<T, double>)
                SerializeValue(out, alternative);
            else if constexpr (std::is_same_v<T, DecibelMilliwatts>)
                SerializeValue(out, alternative.Dbm());
            else if constexpr (std::is_same_v<T, Frequency>)
                SerializeValue(out, alternative.Hertz());
            else if constexpr (std::is_same_v<T, VynString>)
                SerializeString(out, alternative.View());
        },
        value);
}

VynValue DeserializeStoredValue(std::string_view& body)
{
    // Example: kind 4 followed by 8 bytes reads back as a Frequency of that many hertz; kind 6
    // consumes nothing further.
    switch (ViewDeserializeValue<std::uint8_t>(body)) {
    case 1:
        return ViewDeserializeValue<std::int64_t>(body);
    case 2:
        return ViewDeserializeValue<double>(body);
    case 3:
        return DecibelMilliwatts(ViewDeserializeValue<float>(body));
    case 4:
        return Frequency(ViewDeserializeValue<double>(body));
    case 5:
        return VynString(ViewDeserializeStringView(body));
    case 6:
        return VynFeatureAuto{};
    case 7:
        return VynFeatureUnset{};
    default: // 0, and kinds this build does not know: Nil without value bytes
        return Nil{};
    }
}

} // namespace

// ------------------------------------------------------------ parameters

const std::string& AutoSCPIAnalyzerParameters::GetTypeTag() const
{
    static const std::string tag = "VynAP";
    return tag;
}

std::string AutoSCPIAnalyzerParameters::Serialize() const
{
    std::string out;
    // Layout: manufacturer, serial, an i32 entry count, then for each entry its label, an i32 unit
    // index and a kind-tagged value.
    SerializeString(out, manufacturer, kMaxStoredText);
    SerializeString(out, serial, kMaxStoredText);
    SerializeValue(out, static_cast<std::int32_t>(settings.size()));
    for (const auto& [label, stored] : settings) {
        SerializeString(out, label, kMaxStoredText);
        SerializeValue(out, stored.unit_index);
        SerializeStoredValue(out, stored.value);
    }
    return out;
}

void AutoSCPIAnalyzerParameters::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    manufacturer = ViewDeserializeString(body);
    serial = ViewDeserializeString(body);
    const auto count = ViewDeserializeValue<std::int32_t>(body);
    // Checked against the bytes left before anything is sized from it.
    VerifyInput(count >= 0 && static_cast<std::size_t>(count) <= body.size() / kMinEntryBytes,
                detail::kDeserializationError);
    // Safe to reserve now: with 45 bytes left, at most 45 / 9 = 5 entries pass the check, so a
    // count of 6, or a negative one, has already failed.
    SCPISettings read;
    read.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::string label = ViewDeserializeString(body);
        const auto unit = ViewDeserializeValue<std::int32_t>(body);
        VynValue value = DeserializeStoredValue(body);
        // try_emplace keeps the first of any duplicate labels and drops the later ones.
        read.try_emplace(std::move(label), SCPIStoredValue{std::move(value), unit});
    }
    // Entries are read into a local map and moved in at the end, so the member is only replaced
    // once every entry has been read.
    settings = std::move(read);
}

void AutoSCPIAnalyzerParameters::SetStartFrequency(Frequency frequency)
{
    SetFrequencyEntry(settings, kSCPIFrequencyStartKey, frequency);
}

void AutoSCPIAnalyzerParameters::SetStopFrequency(Frequency frequency)
{
    SetFrequencyEntry(settings, kSCPIFrequencyStopKey, frequency);
}

Frequency AutoSCPIAnalyzerParameters::GetStartFrequency() const
{
    // With no start entry, 0 Hz is returned, which together with the 1e9 stop fallback gives a
    // range from 0 to 1 GHz.
    return GetFrequencyEntry(settings, kSCPIFrequencyStartKey, 0.0);
}

Frequency AutoSCPIAnalyzerParameters::GetStopFrequency() const
{
    return GetFrequencyEntry(settings, kSCPIFrequencyStopKey, kDefaultStopHz);
}

// ------------------------------------------------------------ analyzer

AutoSCPIAnalyzer::AutoSCPIAnalyzer(std::string_view address)
    : AutoSCPIAnalyzer(address, std::make_unique<VisaConnection>(std::string(address)))
{
}

AutoSCPIAnalyzer::AutoSCPIAnalyzer(std::string_view address, std::unique_ptr<Connection> connection,
                                   VynMapStore& store)
    : address_(address), connection_(std::move(connection)), store_(store)
{
}

AutoSCPIAnalyzer::~AutoSCPIAnalyzer()
{
    // The run state points into the entry and at the connection: forget
    // both before they go.
    SCPIScanClose(state_);
}

OpenResult AutoSCPIAnalyzer::TryOpen()
{
    // Already open: succeeds without querying the identity or reloading the feature set.
    if (IsConnected())
        return {};
    // The connection's words, or none from one that only answers Open, are
    // told with the address: a session that never opened must not reach
    // VISA's own "invalid session" at the first command.
    const std::string notOpened = fmt::format("The analyzer at {} did not open", address_);
    try {
        // An empty error text gets generic advice; otherwise the connection's text is joined to
        // the address context.
        if (auto opened = connection_->TryOpen(); !opened)
            return NotOpened(opened.error().empty()
                                 ? notOpened + ". Check that it is switched on and connected."
                                 : WithContext(notOpened, opened.error()));
    } catch (const std::exception& error) {
        // No VISA library, for one: the device is simply not there.
        if (OpenFailures::Process().IsNew(address_, error.what()))
            LogError("Failed to open SCPI device {}: {}", address_, error.what());
        // Every failed open returns NotOpened, whether or not it was logged.
        return NotOpened(WithContext(notOpened, error.what()));
    }
    // Success clears the logged failure. LoadFeatureSet's result is ignored, so an instrument that
    // does not identify still counts as opened.
    OpenFailures::Process().Forget(address_);
    LoadFeatureSet();
    return {};
}

void AutoSCPIAnalyzer::Close()
{
    SCPIScanClose(state_);
    if (connection_->IsOpen())
        connection_->Close();
}

bool AutoSCPIAnalyzer::IsConnected()
{
    return connection_->IsOpen();
}

bool AutoSCPIAnalyzer::IsAvailable()
{
    return connection_->IsAlive();
}

bool AutoSCPIAnalyzer::LoadFeatureSet()
{
    // Cleared first, so a failed identity query never leaves a feature set attached from an
    // earlier load.
    featureSetAttached_ = false;
    state_.feature_set = nullptr;
    entry_.reset();
    // The scan state is set up with the connection but no feature set, because the identity query
    // needs only the connection.
    SCPIScanInit(state_, connection_.get(), nullptr);
    std::string manufacturer, model, serial, firmware;
    if (!SCPIQueryIdentity(state_, manufacturer, model, serial, firmware))
        return false;
    // No entry for this manufacturer and serial leaves the state without a feature set, which
    // InitAnalyzer reports as needing feature discovery.
    entry_ = store_.Find(manufacturer, serial);
    if (entry_) {
        state_.feature_set = &entry_->feature_set;
        featureSetAttached_ = true;
    }
    return true;
}

void AutoSCPIAnalyzer::QueryInfo()
{
    // Set up only when no connection is set yet, so a feature set already attached is kept.
    if (!state_.connection)
        SCPIScanInit(state_, connection_.get(), state_.feature_set);
    std::string manufacturer, model, serial, firmware;
    if (!SCPIQueryIdentity(state_, manufacturer, model, serial, firmware)) {
        // A failed query clears the cached identity, so CreateParameters and HasFeatureSet then
        // look up empty keys.
        name_.clear();
        manufacturer_.clear();
        serial_.clear();
        return;
    }
    // The identity fields are assigned only after this check, so the throw leaves the previously
    // cached values in place.
    if (manufacturer == "HTRA" && serial == "0")
        throw std::runtime_error("HTRA Server has not established a device connection.");
    name_ = model;
    manufacturer_ = manufacturer;
    serial_ = serial;
}

void AutoSCPIAnalyzer::InitAnalyzer()
{
    // Without an identity there is nothing to look the set up by: an
    // instrument that stopped answering is not one without a feature set,
    // and sending the user to feature discovery would not help.
    if (!LoadFeatureSet())
        throw Error(fmt::format("The analyzer at {} does not answer. Check that it is switched on and connected.",
                                address_));
    // The instrument answered, but the store has no entry for its identity.
    if (!state_.feature_set)
        throw Error("There is no feature set for this device. Please run SCPI Feature Discovery.");
    // Each step needs the one before it: mode switch, feature check, command generation, set-up
    // run. The first failure throws, and the later steps do not run.
    SCPIScanSwitchMode(state_, VynDeviceMode::SpectrumAnalyzer);
    std::string report;
    if (!SCPIScanCheckFeatures(state_, report))
        throw Error(fmt::format(
            "The feature set for this analyzer does not contain the required features to run a scan:\n{}",
            report));
    if (!SCPIScanGenerateCommands(state_))
        throw Error("Sondrake was unable to generate the setup commands for this analyzer.");
    if (!SCPIScanRunSetup(state_))
        throw Error("Sondrake failed to run the setup commands for this analyzer.");
}

void AutoSCPIAnalyzer::ResetAnalyzer()
{
    // Runs the end commands through the same scan state that InitAnalyzer set up.
    if (!SCPIScanRunEnd(state_))
        throw Error("Sondrake failed to run the end commands for this analyzer.");
}

std::pair<Frequency, Frequency> AutoSCPIAnalyzer::GetFrequencyRange()
{
    // Both ends start at 0 before SCPIScanGetFrequencyRange writes the range from the scan state
    // into them.
    double start = 0, stop = 0;
    SCPIScanGetFrequencyRange(state_, start, stop);
    return {Frequency(start), Frequency(stop)};
}

std::vector<DecibelMilliwatts> AutoSCPIAnalyzer::GetMeasurement()
{
    // Tries up to kMeasurementAttempts times. Each failure, whether a false return or an
    // exception, is logged and followed by the configured retry pause, including after the last
    // attempt and before the final error.
    for (int attempt = 1; attempt <= kMeasurementAttempts; ++attempt) {
        try {
            if (!SCPIScanMeasure(state_))
                throw Error("failed to run measurement");
            std::uint64_t count = 0;
            if (!SCPIScanGetValueCount(state_, count))
                throw Error("failed to fetch meas count");
            const DecibelMilliwatts* values = nullptr;
            if (!SCPIScanGetMeasValues(state_, values))
                throw Error("failed to fetch meas values");
            // The count values are copied out here, so the returned vector does not depend on the
            // buffer that values points to.
            return std::vector<DecibelMilliwatts>(values, values + count);
        } catch (const std::exception& error) {
            LogError("Failed to get measurement data from SCPI device (attempt {}/{}): {}", attempt,
                     kMeasurementAttempts, error.what());
            if (state_.timing.measurement_retry.count() > 0)
                std::this_thread::sleep_for(state_.timing.measurement_retry);
        }
    }
    throw Error("Sondrake failed to collect measurements from the analyzer.");
}

void AutoSCPIAnalyzer::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    // A null pointer means the node was never given analyzer settings, so the message points the
    // user to the Analyzer tab.
    if (!parameters)
        throw Error("Spectrum analyzer has not been set up. In node properties, please go to the Analyzer tab.");
    // The cast fails for every other parameter type, including the unknown-tag placeholder.
    const auto* own = dynamic_cast<const AutoSCPIAnalyzerParameters*>(parameters);
    if (!own)
        throw Error("Tried to apply invalid parameters to a SCPI device");
    // Only the settings map is copied; the manufacturer and serial are not compared with the
    // connected instrument's.
    state_.settings = own->settings;
}

std::unique_ptr<AutoSCPIAnalyzerParameters> AutoSCPIAnalyzer::CreateParameters() const
{
    // Manufacturer and serial come from the last QueryInfo; the settings are defaults made from
    // the stored set's spectrum-analyzer features.
    auto parameters = std::make_unique<AutoSCPIAnalyzerParameters>();
    parameters->manufacturer = manufacturer_;
    parameters->serial = serial_;
    const auto entry = store_.FindEntry(VynMapStoreKey{manufacturer_, serial_});
    // With no stored entry for that identity the result is null, even though manufacturer and
    // serial were already filled in.
    if (!entry)
        return nullptr;
    std::vector<const VynFeature*> features;
    GetSpectrumAnalyzerFeatures(entry->feature_set.features, features);
    MakeDefaultSettings(features, parameters->settings);
    return parameters;
}

bool AutoSCPIAnalyzer::HasFeatureSet() const
{
    // True when a set was attached at the last load, or when the store now holds one under the
    // cached identity.
    return featureSetAttached_ || store_.Find(manufacturer_, serial_) != nullptr;
}

std::optional<FeatureSetInstrument> AutoSCPIAnalyzer::DescribeFeatureSet() const
{
    // Fresh parameters are built only when a set is reported, and built anew on every call, so the
    // caller owns them apart from this device.
    FeatureSetInstrument described{.address = address_, .hasFeatureSet = HasFeatureSet(), .freshParameters = nullptr};
    if (described.hasFeatureSet)
        described.freshParameters = CreateParameters();
    return described;
}

} // namespace qel
