// Every model's tag set as CreateTags makes it, pinned whole: per tag its kind, variable, number,
// data type, access, folder, name, description, status, cell (GetIdx), discreteness (IsDsc) and
// whether it names a point that takes writes; and, over a grid of kinds, variables and numbers,
// which tags a hand-edited file may hold name a point (NamesPoint) that the model has
// (HasPoint). A change to any of them changes a digest below.
//
// OSTREL_LAYOUT_DUMP=<directory> writes each model's text to <directory>/<model>.txt, for a diff
// of two trees when a digest moves.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controllers/device_models.h"
#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel7_3.h"
#include "device_peer.h"
#include "model/device.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
using T = Device::Type;

uint64_t fnv1a(std::string const& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// One line per tag of the kinds `kinds` keeps (all when empty), in the order of the tag list.
std::string tag_lines(Device& d, size_t& count, std::set<int> const& kinds) {
    std::string out;
    char line[128];
    count = 0;
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        if (t && !kinds.empty() && !kinds.count(t->type_))
            continue;
        ++count;
        if (!t) {
            out += "-\n";
            continue;
        }
        std::snprintf(line, sizeof line, "%d %d %u %u %u ", t->type_, t->variable_, t->number_,
                      static_cast<unsigned>(t->data_type_id_),
                      static_cast<unsigned>(t->access_level_));
        out += line;
        out += t->folder_ + "|" + t->name() + "|" + t->description_;
        std::snprintf(line, sizeof line, " %d %u %d %d\n", t->status_,
                      peer(d).GetIdx(t->type_, t->variable_, t->number_),
                      t->type_ == Tag::Input && peer(d).IsDsc(t->number_) ? 1 : 0,
                      peer(d).WritesPoint(*t) ? 1 : 0);
        out += line;
    }
    return out;
}

// Per kind and variable, the numbers that name a point (N) and that the model has (H), as runs
// "first-last:NH".
std::string point_grid(Device& d) {
    std::vector<unsigned> numbers;
    for (unsigned n = 0; n <= 1100; ++n)
        numbers.push_back(n);
    for (unsigned n : {65280U, 65281U, 0xFFFFFFFFU})
        numbers.push_back(n);
    std::string out;
    char run[64];
    for (int type = 0; type <= 9; ++type)
        for (int variable = -1; variable <= 17; ++variable) {
            Tag t(type, variable, opcua::ua::DataTypeId::Float, ostrel::kReadWrite, 0, "X", "T", "",
                  Tag::Active);
            std::snprintf(run, sizeof run, "%d.%d", type, variable);
            out += run;
            int last = -1;
            for (unsigned n : numbers) {
                t.number_ = n;
                int const bits = (d.NamesPoint(t) ? 2 : 0) | (peer(d).HasPoint(t) ? 1 : 0);
                if (bits != last) {
                    std::snprintf(run, sizeof run, " %u:%d", n, bits);
                    out += run;
                    last = bits;
                }
            }
            out += "\n";
        }
    return out;
}

struct Pin {
    char const* what;
    size_t tags;
    uint64_t layout, points;
};

// A model without a pin (a new one) only has its line printed.
void check(char const* what, std::unique_ptr<Device> const& d, Pin const& pin,
           std::set<int> const& kinds = {}) {
    SCOPED_TRACE(what);
    size_t count = 0;
    std::string const tags = tag_lines(*d, count, kinds);
    std::string const points = point_grid(*d);
    if (char const* dir = std::getenv("OSTREL_LAYOUT_DUMP"))
        std::ofstream(std::string(dir) + "/" + what + ".txt") << tags << points;
    uint64_t const layout = fnv1a(tags), grid = fnv1a(points);
    if (pin.tags == 0) {
        std::cout << "no pin: {\"" << what << "\", " << count << ", 0x" << std::hex << layout
                  << "ULL, 0x" << grid << "ULL},\n"
                  << std::dec;
        return;
    }
    EXPECT_TRUE(count == pin.tags && layout == pin.layout && grid == pin.points)
        << "now {\"" << what << "\", " << count << ", 0x" << std::hex << layout << "ULL, 0x" << grid
        << "ULL},";
}

// As the tree made them before the layouts became descriptions.
std::vector<Pin> const kPins = {
    {"ZGK", 74, 0xa20574590cc981eeULL, 0xa62f5e5ae757e18ULL},
    {"Ostrel9", 215, 0x9f39abae6cf9039ULL, 0x96c5b7573a327089ULL},
    {"Ostrel9N", 380, 0xb320f9a066baa823ULL, 0x587056a1266dbdc2ULL},
    {"Ostrel9MN", 369, 0xe217df21b91e59adULL, 0x2db3dcea407b1d46ULL},
    {"Ostrel9WD", 79, 0x757b3be09ae62b1eULL, 0xd56fd2fd5c0f794eULL},
    {"Ostrel4L", 40, 0xf668facd05120022ULL, 0x8d231aadd3e495fdULL},
    {"Ostrel4LL", 132, 0xa62d43015679d494ULL, 0x73b6b4fa079ad190ULL},
    {"Ostrel4TL", 104, 0x22e6d3e83eb3853eULL, 0x266bbf2bf35876bULL},
    {"Ostrel4TLN", 104, 0xc5ac127b47b2d6deULL, 0x266bbf2bf35876bULL},
    {"Ostrel4WLN", 132, 0x4d26414ecbbe9574ULL, 0x73b6b4fa079ad190ULL},
    {"Ostrel7M", 1252, 0x7be078be2e3d1ca4ULL, 0x890b9c34e2d7dad3ULL},
    {"Ostrel7ML", 452, 0x64351b7be947e67cULL, 0x21dd0eb118245a5ULL},
    {"Ostrel7LL", 347, 0xe2c708aa851d8167ULL, 0xacaf5b6b7fafe6c6ULL},
    {"Ostrel7_2M", 1252, 0x7be078be2e3d1ca4ULL, 0x890b9c34e2d7dad3ULL},
    {"Ostrel7_2ML", 452, 0x64351b7be947e67cULL, 0x21dd0eb118245a5ULL},
    {"Ostrel7_2LL", 347, 0xe2c708aa851d8167ULL, 0xacaf5b6b7fafe6c6ULL},
    {"Ostrel7_2MW", 1336, 0x1752c21f1574c3c0ULL, 0x9f402bd1318fb64aULL},
    {"Ostrel7_3", 1506, 0xe3ed5895445efd3aULL, 0xf6c4cd1c389aeca3ULL},
    {"Ostrel300_547", 5265, 0xb76e311799dd7a7bULL, 0x2fffa1bc4992cfadULL},
    {"Ostrel300_563", 5865, 0x1f008e04fe0c8d91ULL, 0xf424bdaa301b512fULL},
    {"Ostrel300_8XX", 3434, 0x470fcc1e92d32ab7ULL, 0x26518f9b672a363aULL},
    {"OstrelTavra", 27, 0x3ef7021a8dce824fULL, 0xe9df5ef6181cfb2fULL},
    {"OstrelTavra_IP", 6, 0xaa6b9330ba026524ULL, 0xb5877c18e7365efULL},
    {"Ostrel5ML", 77, 0x97eba79731815542ULL, 0x1a606547ca0ef482ULL},
    {"Ostrel5L", 206, 0x4b4955f4d863b817ULL, 0xfe37ea0e08de8ad8ULL},
    {"Ostrel5TL", 214, 0x97489a4ee3764aa2ULL, 0xe2860b6a5f430aebULL},
    {"OstrelDravoD", 48, 0xe3a2eb30541e0276ULL, 0xe913fee6a0393453ULL},
    {"OstrelEF_L", 172, 0x89e7def2b262843cULL, 0x7a7ef1878971d6d1ULL},
    {"OstrelEF_ML", 49, 0xbe32ed9655c5576ULL, 0xefd0caebe100c44eULL},
    {"Ostrel7_3 imported", 1506, 0x818308066211d9c6ULL, 0xf6c4cd1c389aeca3ULL},
    {"Ostrel300 imported", 5060, 0x8853a1a09c305072ULL, 0x2fffa1bc4992cfadULL},
};

Pin pin_of(std::string const& what) {
    for (Pin const& p : kPins)
        if (what == p.what)
            return p;
    return {"", 0, 0, 0};
}

TEST(LayoutPins, EveryModelsTagSetAsBefore) {
    size_t pinned = 0;
    for (ostrel::DeviceModel const& model : ostrel::DeviceModels()) {
        std::unique_ptr<Device> d = ostrel::CreateDevice(model.type);
        d->CreateTags();
        std::string const what = d->name();
        pinned += pin_of(what).tags != 0;
        check(what.c_str(), d, pin_of(what));
    }
    EXPECT_EQ(pinned, kPins.size() - 2);  // all but the two imports
}

// The tag sets an import makes: a status per point and, in the 300 family, imported names.
TEST(LayoutPins, ImportedTagSetsAsBefore) {
    std::vector<Tag::Status> points, regulators;
    for (size_t p = 0; p < 1680; ++p)
        points.push_back(p % 3 == 0 ? Tag::Active : Tag::Available);
    for (size_t r = 0; r < 100; ++r)
        regulators.push_back(r % 2 == 0 ? Tag::Active : Tag::Available);

    std::unique_ptr<Device> d = ostrel::CreateDevice(T::Ostrel7_3);
    static_cast<ostrel::Ostrel7_3&>(*d).CreateTags(points, regulators, 5);
    check("Ostrel7_3 imported", d, pin_of("Ostrel7_3 imported"));

    d = ostrel::CreateDevice(T::Ostrel300);
    static_cast<ostrel::Ostrel300&>(*d).CreateTags(
        points, regulators, {{"DI1.1", "PUMP"}, {"REG2", "R2"}, {"AO40.8", "LAST"}});
    // Its channels and regulators: the general and memory tags are those of the plain set.
    check("Ostrel300 imported", d, pin_of("Ostrel300 imported"),
          {Tag::Input, Tag::Regulator, Tag::Output});
}

}  // namespace
