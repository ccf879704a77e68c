// The plug-in window's side of the LV2 control ports: a parameter change the plug-in reports on
// its atom output becomes a write of that parameter's control port to the host, and nothing else
// does.

#include "Lv2ControlPortUi.h"
#include "Lv2PortParameters.h"

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// Maps URIs to URIDs for both the forge and the UI under test. Numbers are handed out as 1, 2, 3
// in the order URIs are first seen. A repeated URI gets its first number back, because emplace
// leaves an existing entry untouched.
class UridMap
{
public:
    // The LV2 map feature, with this object as its handle; the captureless lambda converts to the
    // C function pointer the struct holds. The new number is size()+1, taken before insertion: "a"
    // gives 1, then "b" gives 2, then "a" again gives 1.
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle handle, const char* uri) {
                             auto& uris = static_cast<UridMap*>(handle)->uris;
                             return uris.emplace(uri, static_cast<LV2_URID>(uris.size() + 1)).first->second;
                         }};
    LV2_URID operator()(const std::string& uri) { return feature.map(feature.handle, uri.c_str()); }

private:
    std::map<std::string, LV2_URID> uris;
};

// One write the UI made to the host, as the controller callback received it.
struct PortWrite
{
    uint32_t port;
    uint32_t size;
    uint32_t format;
    float value;
};

// The write callback handed to the UI, whose controller is the test's writes vector. The value is
// read only when the size is that of a float; any other size records -1, so a malformed write is
// still counted and fails the value checks.
void recordWrite(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    static_cast<std::vector<PortWrite>*>(controller)->push_back(
        {port, size, format, size == sizeof(float) ? *static_cast<const float*>(buffer) : -1.0f});
}

class Lv2ControlPortUiTest : public testing::Test
{
protected:
    // A patch message as JUCE's instance writes it: an object of otype with a property and value.
    const LV2_Atom* message(LV2_URID otype, LV2_URID property, bool floatValue, float value)
    {
        // Re-initialising the forge on each call reuses the one buffer, so each message overwrites
        // the last; the returned atom is valid only until the next call.
        lv2_atom_forge_init(&forge, &map.feature);
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame frame;
        // An object with id 0 and type otype, whose body is the patch:property key with a URID,
        // then the patch:value key with a Float or Int.
        lv2_atom_forge_object(&forge, &frame, 0, otype);
        lv2_atom_forge_key(&forge, map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, property);
        lv2_atom_forge_key(&forge, map(LV2_PATCH__value));
        // With floatValue false the value goes out as an Int atom, which the UI must not turn into
        // a control-port write.
        if (floatValue)
            lv2_atom_forge_float(&forge, value);
        else
            lv2_atom_forge_int(&forge, static_cast<int32_t>(value));
        lv2_atom_forge_pop(&forge, &frame);
        return reinterpret_cast<const LV2_Atom*>(buffer);
    }

    LV2_URID property(const Lv2PortParameter& parameter) { return map(Lv2PortParameters::propertyUri(parameter)); }

    // An atom's size field excludes its 8-byte header, so the byte count handed to portEvent adds
    // the header back.
    static uint32_t totalSize(const LV2_Atom* atom) { return static_cast<uint32_t>(sizeof(LV2_Atom) + atom->size); }

    UridMap map;
    std::vector<PortWrite> writes;
    // Declared after map and writes, because members are initialised in declaration order and the
    // UI is built from both.
    Lv2ControlPortUi ui{recordWrite, &writes, map.feature};
    LV2_Atom_Forge forge;
    // LV2 atoms sit on 64-bit boundaries, hence the alignment of the forge's output buffer.
    alignas(8) uint8_t buffer[256];
};
} // namespace

TEST_F(Lv2ControlPortUiTest, EachParameterReportedBecomesAWriteOfItsPort)
{
    const auto& parameters = Lv2PortParameters::get();
    // The loop relies on five parameters on consecutive control ports, starting at firstPortIndex,
    // in the order get() returns them.
    ASSERT_EQ(parameters.size(), 5u);
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const float value = parameters[i].maximum;
        const auto* atom = message(map(LV2_PATCH__Set), property(parameters[i]), true, value);
        ui.portEvent(Lv2PortParameters::atomOutputPortIndex, totalSize(atom), map(LV2_ATOM__eventTransfer), atom);
        ASSERT_EQ(writes.size(), i + 1) << parameters[i].id;
        EXPECT_EQ(writes.back().port, Lv2PortParameters::firstPortIndex + i);
        EXPECT_EQ(writes.back().size, sizeof(float));
        // Format 0 is the plain float write a control port takes, not an atom transfer.
        EXPECT_EQ(writes.back().format, 0u);
        EXPECT_EQ(writes.back().value, value);
    }
}

TEST_F(Lv2ControlPortUiTest, OtherEventsWriteNothing)
{
    const auto& inputGain = Lv2PortParameters::get().front();
    const auto transfer = map(LV2_ATOM__eventTransfer);
    const auto output = Lv2PortParameters::atomOutputPortIndex;
    struct Case
    {
        const char* what;
        uint32_t port;
        uint32_t format;
        LV2_URID otype;
        LV2_URID property;
        bool floatValue;
        int sizeCut;
    };
    // Each case changes one thing from the well-formed message of the previous test: the port, the
    // format, the object type, the property, the value's type, or the declared size.
    const Case cases[] = {
        {"another port", output - 1, transfer, map(LV2_PATCH__Set), property(inputGain), true, 0},
        {"a plain value, not an event", output, 0, map(LV2_PATCH__Set), property(inputGain), true, 0},
        {"a patch:Get", output, transfer, map(LV2_PATCH__Get), property(inputGain), true, 0},
        {"a property of no parameter", output, transfer, map(LV2_PATCH__Set), map("urn:elsewhere:Gain"), true, 0},
        {"an integer value", output, transfer, map(LV2_PATCH__Set), property(inputGain), false, 0},
        {"a message cut short", output, transfer, map(LV2_PATCH__Set), property(inputGain), true, 8},
    };
    for (const auto& c : cases)
    {
        const auto* atom = message(c.otype, c.property, c.floatValue, 3.0f);
        // A sizeCut of 8 makes the declared size end before the message's last bytes, so the value
        // lies beyond what the UI may read.
        ui.portEvent(c.port, totalSize(atom) - static_cast<uint32_t>(c.sizeCut), c.format, atom);
        EXPECT_TRUE(writes.empty()) << c.what;
        // Cleared after each case, so one case that writes does not also fail the cases after it.
        writes.clear();
    }
}
