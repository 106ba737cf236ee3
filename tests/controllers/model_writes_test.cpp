// Client writes for every model and every kind it writes. A tag that names no point of its
// controller (a hand-edited file may hold any) is refused before any exchange and keeps reading
// what its poll gave it; the model's own tags reach the controller, and an acknowledged value is
// shown only with the status its point's last poll gave it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controllers/device_models.h"
#include "device_peer.h"
#include "model/numeric_variant.h"
#include "model_line.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
namespace status = opcua::status;

bool writable(Tag const& t) {
    return (t.access_level_ & opcua::AccessLevel::CurrentWrite) == opcua::AccessLevel::CurrentWrite;
}

// What a client writes to `t`: 1 in the tag's declared type.
opcua::DataValue one(Tag const& t) {
    return opcua::DataValue(ostrel::as_data_type(t.data_type_id_, opcua::Variant::fromScalar(1.0)));
}

// The kinds a controller is written in, each with the variable it is written by when the model
// has no tag of that kind; an input is written only by its logic flag.
struct Kind {
    Tag::Type type;
    int variable;
};
constexpr Kind kKinds[] = {
    {Tag::Input, 6},   {Tag::Calc, 1},      {Tag::Regulator, 2},  {Tag::Output, 0},
    {Tag::General, 2}, {Tag::TableCell, 1}, {Tag::MemoryCell, 1},
};

struct Odd {
    std::string what;
    Tag* tag;
};

TEST(ModelWrites, NoWriteReachesTheControllerForATagNamingNoPoint) {
    for (ostrel::DeviceModel const& model : ostrel::DeviceModels()) {
        SCOPED_TRACE(model.display_name);
        ModelLine line(model.type, {{1, 4}, {3, 2}});
        Device& d = *line.device;

        // Per kind, the model's own writable tag to stand for it and the last point number.
        std::map<Tag::Type, Tag*> own;
        std::map<Tag::Type, unsigned> last;
        for (size_t i = 0; i < d.tags_count(); ++i) {
            Tag* t = d.tag(i);
            if (t->number_ > last[t->type_])
                last[t->type_] = t->number_;
            bool const kind_written = t->type_ != Tag::Input || t->variable_ == 6;
            if (writable(*t) && kind_written && !own.count(t->type_))
                own[t->type_] = t;
        }
        std::vector<Odd> odd;
        auto add = [&](std::string what, Tag const& like, int variable, unsigned number) {
            d.add_tag(std::make_unique<Tag>(like.type_, variable, like.data_type_id_,
                                            ostrel::kReadWrite, number, "ODD", what, "",
                                            Tag::Active));
            odd.push_back({std::move(what), d.tag(d.tags_count() - 1)});
        };
        for (Kind const& k : kKinds) {
            std::string const kind = "kind " + std::to_string(k.type) + ": ";
            auto const it = own.find(k.type);
            if (it == own.end()) {
                Tag const like(k.type, k.variable, opcua::ua::DataTypeId::Byte, ostrel::kReadWrite,
                               1, "", "", "", Tag::Active);
                add(kind + "a kind the model does not write", like, k.variable, 1);
                continue;
            }
            Tag const& like = *it->second;
            // Every cell of every table is a point of the 300 family, configured or not.
            unsigned const past = k.type == Tag::TableCell ? 255 * 256 + 1 : last[k.type] + 1;
            add(kind + "variable 55", like, 55, like.number_);
            add(kind + "number 0", like, like.variable_, 0);
            add(kind + "the number past the last", like, like.variable_, past);
            if (past < 257)
                add(kind + "number 257, index 1 in one byte", like, like.variable_, 257);
            add(kind + "number 2^32 - 1", like, like.variable_, 0xFFFFFFFFU);
        }

        line.start();
        d.Update();  // every tag as its poll leaves it

        opcua::NodeId const id(1, "tag");
        for (Odd const& o : odd) {
            SCOPED_TRACE(o.what);
            d.BindNodeTag(id, o.tag);
            opcua::DataValue const before = d.data_source().read(id);
            if (!d.NamesPoint(*o.tag)) {
                EXPECT_EQ(before.getStatus(), status::BadConfigurationError);
            }
            line.main->clear();
            line.sim.writes.clear();
            EXPECT_EQ(d.write_callback()(id, one(*o.tag), nullptr), status::BadConfigurationError);
            EXPECT_EQ(line.main->count(), 0u);
            EXPECT_TRUE(line.sim.writes.empty());
            // As the poll left it (Bad without a value for most: a few polls look at no number
            // or take a number outside the points for another point's).
            opcua::DataValue const after = d.data_source().read(id);
            EXPECT_EQ(after.getStatus(), before.getStatus());
            EXPECT_EQ(after.hasValue(), before.hasValue());
            if (before.hasValue() && after.hasValue()) {
                EXPECT_EQ(ostrel::scalar_number(after.getValue())->value,
                          ostrel::scalar_number(before.getValue())->value);
            }
        }
        // The model's own tags of those kinds are written, one request each.
        for (auto const& [type, t] : own) {
            SCOPED_TRACE("own tag of kind " + std::to_string(type) + " " + t->folder_ + "." +
                         t->name());
            line.main->clear();
            EXPECT_NE(d.Write(t, one(*t).getValue()), status::BadConfigurationError);
            EXPECT_EQ(line.main->count(), 1u);
        }
        d.Stop();
    }
}

// The commands that read a controller, as opposed to those that write it.
bool reads(uint8_t command) {
    for (uint8_t c : {0x83, 0x84, 0x87, 0x88, 0x89, 0x91, 0x99, 0xA3, 0xB0, 0xF2, 0xF5})
        if (command == c)
            return true;
    return false;
}

// An acknowledged write shows the written value only with the status the point's last poll gave
// it: on a point polled Good the value, on one whose polls went unanswered (the writes still
// acknowledged) nothing until a poll confirms one.
TEST(ModelWrites, AcknowledgedValueShownOnlyWithThePollsStatus) {
    for (ostrel::DeviceModel const& model : ostrel::DeviceModels()) {
        SCOPED_TRACE(model.display_name);
        ModelLine line(model.type, {{1, 4}});
        Device& d = *line.device;
        d.SetTagsStatus(Tag::Available, Tag::Active, {});
        line.start();

        // One tag of each kind and variable the model writes.
        std::map<std::pair<int, int>, Tag*> written;
        for (size_t i = 0; i < d.tags_count(); ++i) {
            Tag* t = d.tag(i);
            if (writable(*t) && (t->type_ != Tag::Input || t->variable_ == 6))
                written.emplace(std::make_pair(t->type_, t->variable_), t);
        }
        opcua::NodeId const id(1, "tag");
        // Writes every tag once; counts those acknowledged on a point polled Good, and on one
        // polled Bad.
        auto write_all = [&](size_t& good, size_t& bad) {
            for (auto const& [kind, t] : written) {
                SCOPED_TRACE(t->folder_ + "." + t->name());
                d.BindNodeTag(id, t);
                opcua::DataValue const polled = d.data_source().read(id);
                if (d.write_callback()(id, one(*t), nullptr) != status::Good)
                    continue;  // refused by the controller: nothing to show
                opcua::DataValue const shown = d.data_source().read(id);
                EXPECT_EQ(shown.getStatus(), polled.getStatus());
                if (polled.getStatus().isBad()) {
                    ++bad;
                    EXPECT_FALSE(shown.hasValue());
                } else {
                    good += polled.getStatus().isGood();
                    EXPECT_TRUE(shown.hasValue());
                    if (shown.hasValue()) {
                        EXPECT_EQ(ostrel::scalar_number(shown.getValue())->value, 1.0);
                    }
                }
            }
        };
        d.Update();
        size_t good = 0, bad = 0;
        write_all(good, bad);
        EXPECT_GT(good, 0u);

        // The polls go unanswered until every tag is marked bad; the writes are still taken.
        line.handlers.clear();
        for (int c = 0; c < 256; ++c)
            if (reads(static_cast<uint8_t>(c)))
                line.handlers[static_cast<uint8_t>(c)] = [](Bytes const&) { return std::nullopt; };
        for (unsigned i = 0; i <= peer(d).FailedCyclesLimit(); ++i)
            d.Update();
        good = bad = 0;
        write_all(good, bad);
        EXPECT_EQ(good, 0u);
        EXPECT_GT(bad, 0u);
        d.Stop();
    }
}

// Every model's writes go through one exchange: over the route in use with that route's
// address, nowhere when the route names no transmitter, and Good only for [command, '!'].
TEST(ModelWrites, OneExchangeForEveryModel) {
    for (ostrel::DeviceModel const& model : ostrel::DeviceModels()) {
        SCOPED_TRACE(model.display_name);
        ModelLine line(model.type, {{1, 4}});
        Device& d = *line.device;
        auto reserve = std::make_shared<ScriptedTransmitter>([](Bytes const& r) {
            return std::optional<Bytes>(Bytes{r[1], 0x21});
        });
        line.channel.set_reserve_transmitters(&d, {reserve});
        auto settings = d.route_settings();
        settings.reserves[0].address = 9;
        d.set_route_settings(settings);
        line.start();
        d.Update();  // the 300 family's group bitmap: every group switched on

        std::map<std::pair<int, int>, Tag*> written;
        for (size_t i = 0; i < d.tags_count(); ++i) {
            Tag* t = d.tag(i);
            if (writable(*t) && (t->type_ != Tag::Input || t->variable_ == 6))
                written.emplace(std::make_pair(t->type_, t->variable_), t);
        }
        ASSERT_FALSE(written.empty());
        uint8_t const main_address = d.address();
        std::set<int> answered;  // the kinds whose acknowledgement rule was checked
        for (auto const& [kind, t] : written) {
            SCOPED_TRACE(t->folder_ + "." + t->name());
            opcua::Variant const value = one(*t).getValue();
            // The reserve route in use, with its address; a route that names no reserve route
            // sends nothing anywhere.
            struct Route {
                ostrel::DeviceRoute::State state;
                bool sent;
            } const routes[] = {{{true, 0}, true}, {{true, 1}, false}, {{true, -1}, false}};
            for (Route const& r : routes) {
                line.main->clear();
                reserve->clear();
                peer(d).set_route(r.state);
                opcua::StatusCode const result = d.Write(t, value);
                EXPECT_EQ(line.main->count(), 0u) << r.state.current_reserve;
                EXPECT_EQ(reserve->count(), r.sent ? 1u : 0u) << r.state.current_reserve;
                if (r.sent) {
                    EXPECT_EQ(result, status::Good);
                    if (reserve->count() == 1) {
                        EXPECT_EQ(reserve->requests()[0][0], 9);
                    }
                } else {
                    EXPECT_EQ(result, status::Bad);
                }
            }
            // The main route: the acknowledgement rule, once a kind (a try without an answer
            // costs the transmitter's pause).
            peer(d).set_route({false, -1});
            if (!answered.insert(kind.first).second)
                continue;
            struct Answer {
                char const* what;
                std::optional<Bytes> (*reply)(uint8_t command);
                opcua::StatusCode result;
            } const answers[] = {
                {"acknowledged",
                 [](uint8_t c) {
                     return std::optional<Bytes>(Bytes{c, 0x21});
                 },
                 status::Good},
                {"refused",
                 [](uint8_t c) {
                     return std::optional<Bytes>(Bytes{c, '?'});
                 },
                 status::Bad},
                {"short", [](uint8_t c) { return std::optional<Bytes>(Bytes{c}); }, status::Bad},
                {"another command",
                 [](uint8_t) {
                     return std::optional<Bytes>(Bytes{0x55, 0x21});
                 },
                 status::BadCommunicationError},
                {"no answer", [](uint8_t) { return std::optional<Bytes>(); },
                 status::BadCommunicationError},
            };
            for (Answer const& a : answers) {
                line.handlers.clear();
                line.main->set_script([&a](Bytes const& r) { return a.reply(r[1]); });
                line.main->clear();
                EXPECT_EQ(d.Write(t, value), a.result) << a.what;
                ASSERT_EQ(line.main->count(), 1u) << a.what;
                EXPECT_EQ(line.main->requests()[0][0], main_address) << a.what;
            }
            line.main->set_script([&line](Bytes const& r) { return line.answer(r); });
        }
        d.Stop();
    }
}

}  // namespace
