#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

// Waits for a future without blocking the GUI thread: a timer owned by `context` looks at it and
// hands it, once ready, to `done` on the GUI thread. When `context` goes first, the timer goes
// with it and nothing is reported.
template <typename T, typename Done>
void watch_future(QObject* context, std::future<T> future, Done done) {
    auto* timer = new QTimer(context);
    auto pending = std::make_shared<std::future<T>>(std::move(future));
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, pending, done]() mutable {
        if (pending->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        timer->stop();
        timer->deleteLater();
        done(*pending);
    });
    timer->start();
}
