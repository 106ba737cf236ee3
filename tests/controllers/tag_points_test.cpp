// Tags that name no point of their controller (a hand-edited file may hold any): never polled,
// published BadConfigurationError from the start, and every tag a model makes itself names one.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controllers/device_models.h"
#include "controllers/ostrel300/ostrel300.h"
#include "model/device.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
using T = Device::Type;

TEST(TagPoints, EveryModelsOwnTagsNameAPoint) {
    for (ostrel::DeviceModel const& model : ostrel::DeviceModels()) {
        std::string const name = model.display_name;
        std::unique_ptr<Device> d = ostrel::CreateDevice(model.type);
        ASSERT_NE(d, nullptr) << name;
        d->CreateTags();
        if (auto* o300 = dynamic_cast<ostrel::Ostrel300*>(d.get()))
            o300->CreateTablesTags({{1, 256}, {255, 3}});
        ASSERT_GT(d->tags_count(), 0u) << name;
        for (size_t i = 0; i < d->tags_count(); ++i) {
            Tag const* t = d->tag(i);
            EXPECT_TRUE(d->NamesPoint(*t)) << name << " " << t->folder_ << "." << t->name();
        }
        d->SplitTags();
        EXPECT_TRUE(d->tags_without_point().empty()) << name;
    }
}

TEST(TagPoints, TagsNamingNothingReadBadConfigurationError) {
    struct Case {
        char const* what;
        T model;
        int type, variable;
        unsigned number;
    } const cases[] = {
        {"a kind no model has", T::ZGK, 77, 1, 2},
        {"a kind the model lacks", T::ZGK, Tag::Regulator, 2, 1},
        {"an input variable", T::ZGK, Tag::Input, 55, 2},
        {"an output variable", T::Ostrel9N, Tag::Output, 7, 2},
        {"a general number other than 1", T::ZGK, Tag::General, 4, 2},
        {"ZGK: input past 24", T::ZGK, Tag::Input, 0, 25},
        {"ZGK: input 257", T::ZGK, Tag::Input, 1, 257},
        {"ZGK: output past 25", T::ZGK, Tag::Output, 0, 26},
        {"ZGK: output 0", T::ZGK, Tag::Output, 0, 0},
        {"a regulator variable", T::Ostrel7LL, Tag::Regulator, 17, 1},
        {"a 7M kind the model lacks", T::Ostrel7M, Tag::TableCell, 1, 1},
        {"300: input past 960", T::Ostrel300, Tag::Input, 1, 961},
        {"300: input 0", T::Ostrel300, Tag::Input, 0, 0},
        {"300: output past 720", T::Ostrel300, Tag::Output, 1, 721},
        {"300: channel variable", T::Ostrel300, Tag::Input, 55, 1},
        {"300: regulator past 100", T::Ostrel300, Tag::Regulator, 2, 101},
        {"300: general variable", T::Ostrel300, Tag::General, 55, 1},
        {"300: table cell past table 255", T::Ostrel300, Tag::TableCell, 1, 65281},
        {"300: table variable", T::Ostrel300, Tag::TableCell, 2, 1},
        {"300: memory cell past 200", T::Ostrel300, Tag::MemoryCell, 1, 201},
        {"563: memory cell past 800", T::Ostrel300_563, Tag::MemoryCell, 1, 801},
        {"panel: input 1000", T::Ostrel300Panel, Tag::Input, 1, 1000},
        {"panel: accounting value 73", T::Ostrel300Panel, Tag::Accounting, 5, 73},
        {"panel: general variable", T::Ostrel300Panel, Tag::General, 7, 1},
        {"panel: a regulator", T::Ostrel300Panel, Tag::Regulator, 2, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Device> d = ostrel::CreateDevice(c.model);
        d->CreateTags();
        d->add_tag(std::make_unique<Tag>(c.type, c.variable, opcua::ua::DataTypeId::Float,
                                         ostrel::kRead, c.number, "X", "T", "", Tag::Active));
        Tag* odd = d->tag(d->tags_count() - 1);
        EXPECT_FALSE(d->NamesPoint(*odd));
        d->ClearItems();
        d->SplitTags();
        ASSERT_EQ(d->tags_without_point().size(), 1u);
        EXPECT_EQ(d->tags_without_point().front(), odd);
        EXPECT_EQ(odd->value_.getStatus(), opcua::status::BadConfigurationError);
        EXPECT_FALSE(odd->value_.hasValue());
    }
}

}  // namespace
