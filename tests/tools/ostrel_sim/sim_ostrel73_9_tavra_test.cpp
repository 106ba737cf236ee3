// The simulator answers as the 7.3, 9-series, DravoD, EF and Tavra models: a poll cycle of each
// model against it publishes every tag without a refusal, and writes change the simulator's
// data where the model reads it back.

#include <gtest/gtest.h>

#include <string>

#include "controller_line.h"
#include "controllers/device_models.h"
#include "ostrel_sim/sim_controller.h"

namespace {

using ostrel::CreateDevice;
using ostrel::Device;
using ostrel::Tag;
using ostrel::sim::Controller;
using ostrel::sim::find_model;
namespace status = opcua::status;

// The base class is built before `sim`, so a throwaway Controller of the same model supplies the
// version for it. The device type and the simulator model are both picked by the same numeric
// code, at address 1.
struct SimLine : ControllerLine<> {
    explicit SimLine(int code)
        : ControllerLine(CreateDevice(static_cast<Device::Type>(code)),
                         Controller(*find_model(std::to_string(code)), 1).model().version),
          sim(*find_model(std::to_string(code)), 1) {
        // Requests that the line does not answer itself are handed to the simulator.
        otherwise = [this](Bytes const& r) { return sim.answer(r); };
        create_tags();
    }
    Controller sim;
};

TEST(SimModels, PollAndWriteBack) {
    struct Case {
        int code;
        char const* folder;
        char const* name;  // a writable tag, read back after its write
        opcua::Variant value;
    } const cases[] = {
        {1, "OUT-45", "CV", opcua::Variant::fromScalar(uint8_t{1})},
        {2, "OUT-SND", "P1-CV", opcua::Variant::fromScalar(uint8_t{1})},
        {3, "OUT-6", "CV", opcua::Variant::fromScalar(uint8_t{1})},
        {23, "OUT-L01", "P1-CV", opcua::Variant::fromScalar(uint8_t{1})},
        {23, "OUT-W6-08", "CV", opcua::Variant::fromScalar(uint8_t{1})},
        {24, "DEV08-OUT2", "STATUS", opcua::Variant::fromScalar(uint8_t{1})},
        {25, "CP-16", "CV", opcua::Variant::fromScalar(2.5f)},
        {25, "REG", "MAIN_LOOP-Kp", opcua::Variant::fromScalar(2.5f)},
        {26, "CP-4", "CV", opcua::Variant::fromScalar(2.5f)},
        {18, "REG", "MODE", opcua::Variant::fromScalar(uint8_t{3})},
        {18, "REG", "Alg-ogr", opcua::Variant::fromScalar(2.5f)},
        {18, "OUT-3", "CV", opcua::Variant::fromScalar(uint8_t{1})},
        {19, "OUT-3", "CV", opcua::Variant::fromScalar(uint8_t{1})},
        {28, "AO20.08", "CV", opcua::Variant::fromScalar(2.5f)},
        {28, "DO20.08", "CV", opcua::Variant::fromScalar(uint8_t{1})},
        {28, "REG-8", "TASK", opcua::Variant::fromScalar(2.5f)},
        {28, "REG-8", "MODE", opcua::Variant::fromScalar(uint8_t{3})},
        {28, "REG-1", "Kp", opcua::Variant::fromScalar(2.5f)},
    };
    // Each case gets a fresh line and simulator, so one case's writes cannot affect the next.
    for (auto const& c : cases) {
        SimLine line(c.code);
        std::string const what = line.device->name() + " " + c.folder + "." + c.name;
        line.device->Update();
        // The requests of the first poll are replayed to the simulator directly. An answer that is
        // missing, shorter than two bytes or has '?' as its second byte counts as a refusal.
        for (Bytes const& r : line.main->requests()) {
            std::optional<Bytes> const a = line.sim.answer(r);
            ASSERT_TRUE(a && a->size() >= 2 && (*a)[1] != '?') << what << " refused " << int(r[1]);
        }
        // After the poll, no tag may be left in BadCommunicationError.
        for (size_t i = 0; i < line.device->tags_count(); ++i) {
            Tag* t = line.device->tag(i);
            EXPECT_NE(line.value(t).getStatus(), status::BadCommunicationError)
                << what << ": " << t->folder_ << "." << t->name();
        }
        Tag* t = line.find(c.folder, c.name);
        ASSERT_NE(t, nullptr) << what;
        // The tag is written, the device is polled again, and the same tag must read back as Good
        // with the written value.
        EXPECT_EQ(line.device->Write(t, c.value), status::Good) << what;
        line.device->Update();
        opcua::DataValue const dv = line.value(t);
        EXPECT_EQ(dv.getStatus(), status::Good) << what;
        // Byte values are compared exactly, and float cases are checked against 2.5 because every
        // float case in the table writes 2.5.
        if (c.value.isType<uint8_t>())
            EXPECT_EQ(dv.getValue().getScalar<uint8_t>(), c.value.getScalar<uint8_t>()) << what;
        else
            EXPECT_EQ(dv.getValue().getScalar<float>(), 2.5f) << what;
    }
}

}  // namespace
