// The model probe of the automatic search.

#include "runtime/device_probe.h"

#include <vector>

#include "controllers/device_models.h"
#include "model/device.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_transmitter.h"

namespace ostrel {

namespace {

// Closes the transmitter however the probe ends.
class StartedTransmitter {
public:
    explicit StartedTransmitter(std::unique_ptr<Transmitter> tx) : tx_(std::move(tx)) {
        tx_->start();
    }
    ~StartedTransmitter() {
        try {
            tx_->stop();
        } catch (...) {
            // A failing close of a port we only probed changes nothing for the caller.
        }
    }
    Transmitter& operator*() { return *tx_; }

private:
    std::unique_ptr<Transmitter> tx_;
};

}  // namespace

std::unique_ptr<Device> ProbeDevice(Channel::Type type, std::string const& link, uint8_t address) {
    bool const ethernet = type == Channel::Ethernet;
    std::unique_ptr<Transmitter> made;
    if (ethernet)
        made = std::make_unique<TcpTransmitter>(link);
    else
        made = std::make_unique<SerialTransmitter>(link);
    StartedTransmitter tx(std::move(made));

    std::vector<uint8_t> answer{address, Device::CMD_GET_VERSION};
    if (!(*tx).execute(answer, ethernet ? 3 : 1))
        return nullptr;
    DeviceModel const* const model = AnnouncedModel(answer);
    if (!model)
        return nullptr;
    std::unique_ptr<Device> device = model->make();
    device->set_address(address);
    if (ethernet)
        device->set_ethernet_name(link);
    device->ReserveTags();
    device->CreateTags();
    device->SetTagsStatus(Tag::Available, Tag::Active,
                          [](Tag const& tag) { return tag.type_ != Tag::MemoryCell; });
    return device;
}

}  // namespace ostrel
