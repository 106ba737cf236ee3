// Tags whose number lies outside their kind's points (a hand-edited file may hold any), for every
// model and every kind it has: filed without a point, read BadConfigurationError after a poll of
// the controller, and never asked for, so that no other point's data is published as theirs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controllers/device_models.h"
#include "model_line.h"

namespace {

using ostrel::Device;
using ostrel::Tag;

// Two tables of the 300 family, so that its table cells are a kind it has.
std::map<unsigned, unsigned> const kTables = {{1, 4}, {3, 2}};

TEST(ModelPoints, ATagNumberedOutsideItsKindIsNeverPolled) {
    for (ostrel::DeviceModel const& model : ostrel::DeviceModels()) {
        SCOPED_TRACE(model.display_name);
        ModelLine plain(model.type, kTables);
        plain.start();
        plain.device->Update();

        ModelLine line(model.type, kTables);
        Device& d = *line.device;
        // Per kind its last number, and one of the model's own tags for each of its variables.
        std::map<Tag::Type, unsigned> last;
        std::map<std::pair<Tag::Type, int>, Tag const*> like;
        for (size_t i = 0; i < d.tags_count(); ++i) {
            Tag const* t = d.tag(i);
            last[t->type_] = std::max(last[t->type_], t->number_);
            like.emplace(std::make_pair(t->type_, t->variable_), t);
        }
        std::vector<Tag*> odd;
        for (auto const& [kind, t] : like) {
            // Every cell of every table is a point of the 300 family, configured or not.
            unsigned const past = t->type_ == Tag::TableCell ? 255 * 256 + 1 : last[t->type_] + 1;
            for (unsigned const number : {0U, past, 0xFFFFFFFFU}) {
                d.add_tag(std::make_unique<Tag>(t->type_, t->variable_, t->data_type_id_,
                                                t->access_level_, number, "ODD", t->name(), "",
                                                Tag::Active));
                odd.push_back(d.tag(d.tags_count() - 1));
            }
        }
        line.start();
        std::set<Tag const*> const without(d.tags_without_point().begin(),
                                           d.tags_without_point().end());
        EXPECT_EQ(without.size(), odd.size());
        d.Update();

        for (Tag* t : odd) {
            SCOPED_TRACE("kind " + std::to_string(t->type_) + " variable " +
                         std::to_string(t->variable_) + " number " + std::to_string(t->number_));
            EXPECT_EQ(without.count(t), 1U);
            opcua::DataValue const dv = line.value(t);
            EXPECT_EQ(dv.getStatus(), opcua::status::BadConfigurationError);
            EXPECT_FALSE(dv.hasValue());
        }
        EXPECT_EQ(line.main->requests(), plain.main->requests());
        EXPECT_GT(plain.main->count(), 1U);
        plain.device->Stop();
        d.Stop();
    }
}

}  // namespace
