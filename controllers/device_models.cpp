// The table of controller models. It lives with the models, so that the model library does not
// depend on them.
#include "controllers/device_models.h"

#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel300/ostrel300_563.h"
#include "controllers/ostrel300/ostrel300_panel.h"
#include "controllers/ostrel4.h"
#include "controllers/ostrel5.h"
#include "controllers/ostrel7.h"
#include "controllers/ostrel7_3.h"
#include "controllers/ostrel9.h"
#include "controllers/ostrel_dravo_d.h"
#include "controllers/ostrel_ef.h"
#include "controllers/ostrel_tavra.h"
#include "model/zgk.h"

namespace ostrel {

namespace {

using T = Device::Type;
using Answer = std::vector<uint8_t> const&;

template <class Model>
std::unique_ptr<Device> make() {
    return std::make_unique<Model>();
}

// The answer's lead byte, and its second and fourth byte.
bool lead(Answer a, char c) {
    return a[0] == static_cast<uint8_t>(c);
}
bool lead(Answer a, char c, uint8_t second) {
    return lead(a, c) && a[1] == second;
}
bool fourth(Answer a, char c) {
    return a[3] == static_cast<uint8_t>(c);
}
// The newer version answer of the 9.ВД, whatever its lead byte.
bool version86(Answer a) {
    return a[2] == 0x86 && a[3] > 0x40;
}
// The 300.563 marks its answer with '!' in the sixth byte.
bool marked563(Answer a) {
    return a.size() >= 6 && a[5] == '!';
}

}  // namespace

std::vector<DeviceModel> const& DeviceModels() {
    // The rows before the 9.ВД's take their lead bytes even with the newer version bytes.
    static std::vector<DeviceModel> const table = {
        {T::ZGK, "ЗГК-12/24",
         [](Answer a) { return lead(a, 'X') && (fourth(a, 'A') || fourth(a, 'B')); }, make<ZGK>},
        {T::Ostrel9, "ОСТРЕЛ-9", [](Answer a) { return lead(a, 'J') && a[3] > 0x40; },
         make<Ostrel9>},
        {T::Ostrel9N, "ОСТРЕЛ-9.Н", [](Answer a) { return lead(a, 'R'); }, make<Ostrel9N>},
        {T::Ostrel9MN, "ОСТРЕЛ-9.МН", [](Answer a) { return lead(a, 'W'); }, make<Ostrel9MN>},
        {T::Ostrel9WD, "ОСТРЕЛ-9.ВД", version86, make<Ostrel9WD>},
        {T::Ostrel4L, "ОСТРЕЛ-4.Л", [](Answer a) { return lead(a, 'k') && fourth(a, 'B'); },
         make<Ostrel4L>},
        {T::Ostrel4LL, "ОСТРЕЛ-4.ЛЛ", [](Answer a) { return lead(a, 'K') && fourth(a, 'B'); },
         make<Ostrel4LL>},
        {T::Ostrel4TL, "ОСТРЕЛ-4.ТЛ", [](Answer a) { return lead(a, 'K') && fourth(a, 'C'); },
         make<Ostrel4TL>},
        {T::Ostrel4TLN, "ОСТРЕЛ-4.ТЛН", [](Answer a) { return lead(a, 'K') && fourth(a, 'c'); },
         make<Ostrel4TLN>},
        {T::Ostrel4WLN, "ОСТРЕЛ-4.ВЛН", [](Answer a) { return lead(a, 'K') && fourth(a, 'b'); },
         make<Ostrel4WLN>},
        {T::Ostrel7M, "ОСТРЕЛ-7.М", [](Answer a) { return lead(a, 'N'); }, make<Ostrel7M>},
        {T::Ostrel7ML, "ОСТРЕЛ-7.МЛ", [](Answer a) { return lead(a, 'M'); }, make<Ostrel7ML>},
        {T::Ostrel7LL, "ОСТРЕЛ-7.ЛЛ", [](Answer a) { return lead(a, 'P'); }, make<Ostrel7LL>},
        {T::Ostrel7_2M, "ОСТРЕЛ-7.2М", [](Answer a) { return lead(a, 'n'); }, make<Ostrel7_2M>},
        {T::Ostrel7_2ML, "ОСТРЕЛ-7.2МЛ", [](Answer a) { return lead(a, 'm'); }, make<Ostrel7_2ML>},
        {T::Ostrel7_2LL, "ОСТРЕЛ-7.2ЛЛ", [](Answer a) { return lead(a, 'p'); }, make<Ostrel7_2LL>},
        {T::Ostrel7_2MW, "ОСТРЕЛ-7.2МВ", [](Answer a) { return lead(a, 'o'); }, make<Ostrel7_2MW>},
        {T::Ostrel7_3, "ОСТРЕЛ-7.3", [](Answer a) { return lead(a, 'Q'); }, make<Ostrel7_3>},
        {T::Ostrel300, "О300.547", [](Answer a) { return lead(a, 'q', 3) && !marked563(a); },
         make<Ostrel300>},
        {T::Ostrel300_563, "О300.563", [](Answer a) { return lead(a, 'q', 3) && marked563(a); },
         make<Ostrel300_563>},
        {T::Ostrel300Panel, "О300.8xx", [](Answer a) { return lead(a, 'q', 6); },
         make<Ostrel300Panel>},
        {T::OstrelTavra, "ОСТРЕЛ-ТАВРА.ТОК/РИМ/ШИМ",
         [](Answer a) { return lead(a, 'T') && !fourth(a, 'f'); }, make<OstrelTavra>},
        {T::OstrelTavra_IP, "ОСТРЕЛ-ТАВРА.И/П",
         [](Answer a) { return lead(a, 'T') && fourth(a, 'f'); }, make<OstrelTavra_IP>},
        {T::Ostrel5ML, "ОСТРЕЛ-5.МЛ", [](Answer a) { return lead(a, 'V', 1); }, make<Ostrel5ML>},
        {T::Ostrel5L, "ОСТРЕЛ-5.Л", [](Answer a) { return lead(a, 'V', 2); }, make<Ostrel5L>},
        {T::Ostrel5TL, "ОСТРЕЛ-5.ТЛ", [](Answer a) { return lead(a, 'V', 3); }, make<Ostrel5TL>},
        {T::OstrelDravoD, "ОСТРЕЛ-ДРАВО.Д", [](Answer a) { return lead(a, 'U', 0xF0); },
         make<OstrelDravoD>},
        {T::OstrelEF_L, "ОСТРЕЛ-ЭФ.Л", [](Answer a) { return lead(a, 'v', 2); }, make<OstrelEF_L>},
        {T::OstrelEF_ML, "ОСТРЕЛ-ЭФ.МЛ", [](Answer a) { return lead(a, 'v', 1); },
         make<OstrelEF_ML>},
    };
    return table;
}

DeviceModel const* FindModel(Device::Type type) {
    for (DeviceModel const& row : DeviceModels())
        if (row.type == type)
            return &row;
    return nullptr;
}

DeviceModel const* AnnouncedModel(std::vector<uint8_t> const& answer) {
    if (answer.size() < 4 || answer[1] == '?')
        return nullptr;
    for (DeviceModel const& row : DeviceModels())
        if (row.announced(answer))
            return &row;
    return nullptr;
}

std::unique_ptr<Device> CreateDevice(Device::Type type) {
    DeviceModel const* row = FindModel(type);
    return row ? row->make() : nullptr;
}

}  // namespace ostrel
