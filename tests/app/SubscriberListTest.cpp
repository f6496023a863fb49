#include "app/SubscriberList.h"
#include "Recorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

constexpr UINT WM_PING = WM_USER + 700;

TEST(SubscriberList, SubscribeIsIdempotentAndRefusesNull)
{
    CSubscriberList list;
    CRecorderWnd a;
    EXPECT_FALSE(list.Subscribe(nullptr));
    EXPECT_FALSE(list.Unsubscribe(nullptr));
    EXPECT_TRUE(list.Subscribe(&a));
    EXPECT_TRUE(list.Subscribe(&a));
    EXPECT_EQ(list.GetCount(), 1);
    list.SendToAll(WM_PING, 1, 2);
    EXPECT_EQ(a.Count(WM_PING), 1);
    EXPECT_TRUE(list.Unsubscribe(&a));
    EXPECT_FALSE(list.Unsubscribe(&a));
    list.SendToAll(WM_PING, 1, 2);
    EXPECT_EQ(a.Count(WM_PING), 1);
}

TEST(SubscriberList, FullListRefusesAndAFreedSlotIsReusedInOrder)
{
    CSubscriberList list;
    std::vector<std::unique_ptr<CRecorderWnd>> windows;
    std::vector<int> order;
    for (int i = 0; i < CSubscriberList::kSlotCount; ++i) {
        windows.push_back(std::make_unique<CRecorderWnd>());
        windows.back()->onMessage = [&order, i](UINT, WPARAM, LPARAM) { order.push_back(i); };
        ASSERT_TRUE(list.Subscribe(windows.back().get()));
    }
    CRecorderWnd late;
    late.onMessage = [&order](UINT, WPARAM, LPARAM) { order.push_back(1000); };
    EXPECT_FALSE(list.Subscribe(&late));
    EXPECT_EQ(list.GetCount(), CSubscriberList::kSlotCount);

    ASSERT_TRUE(list.Unsubscribe(windows[10].get()));
    EXPECT_TRUE(list.Subscribe(&late));
    list.SendToAll(WM_PING, 0, 0);
    ASSERT_EQ(order.size(), static_cast<size_t>(CSubscriberList::kSlotCount));
    EXPECT_EQ(order[9], 9);
    EXPECT_EQ(order[10], 1000);  // the freed slot, visited in slot order
    EXPECT_EQ(order[11], 11);
}

TEST(SubscriberList, SendToAllReportsWhetherAnyoneAnswered)
{
    CSubscriberList list;
    EXPECT_FALSE(list.SendToAll(WM_PING, 0, 0));
    CRecorderWnd a, b;
    list.Subscribe(&a);
    list.Subscribe(&b);
    EXPECT_FALSE(list.SendToAll(WM_PING, 5, 6));
    b.answer = 7;
    EXPECT_TRUE(list.SendToAll(WM_PING, 5, 6));
    ASSERT_EQ(a.Messages().size(), 2u);
    EXPECT_EQ(a.Messages()[1].w, 5u);
    EXPECT_EQ(a.Messages()[1].l, 6);
}

TEST(SubscriberList, ChangesDuringABroadcast)
{
    CSubscriberList list;
    CRecorderWnd self, other, joiner, last;
    list.Subscribe(&self);
    list.Subscribe(&other);
    list.Subscribe(&last);
    // The first subscriber leaves, removes the second and brings in a third, which lands in
    // the freed first slot (behind the loop) and so waits for the next broadcast.
    self.onMessage = [&](UINT msg, WPARAM, LPARAM) {
        if (msg != WM_PING)
            return;
        EXPECT_TRUE(list.Unsubscribe(&self));
        EXPECT_TRUE(list.Unsubscribe(&other));
        EXPECT_TRUE(list.Subscribe(&joiner));
        // A nested broadcast from inside a handler takes the lock again.
        list.SendToAll(WM_PING + 1, 0, 0);
    };
    list.SendToAll(WM_PING, 0, 0);
    EXPECT_EQ(self.Count(WM_PING), 1);
    EXPECT_EQ(other.Count(WM_PING), 0);
    EXPECT_EQ(joiner.Count(WM_PING), 0);
    EXPECT_EQ(joiner.Count(WM_PING + 1), 1);
    EXPECT_EQ(last.Count(WM_PING), 1);
    EXPECT_EQ(last.Count(WM_PING + 1), 1);

    list.SendToAll(WM_PING, 0, 0);
    EXPECT_EQ(self.Count(WM_PING), 1);
    EXPECT_EQ(joiner.Count(WM_PING), 1);
    EXPECT_EQ(last.Count(WM_PING), 2);

    // A window subscribed during a broadcast into a later slot receives it too.
    CSubscriberList second;
    CRecorderWnd first, added;
    second.Subscribe(&first);
    first.onMessage = [&](UINT, WPARAM, LPARAM) { second.Subscribe(&added); };
    second.SendToAll(WM_PING, 0, 0);
    EXPECT_EQ(added.Count(WM_PING), 1);
}

TEST(SubscriberList, WindowsWithoutAHandleAreRefusedAndDestroyedOnesSkipped)
{
    CSubscriberList list;
    CRecorderWnd alive;
    auto* forgotten = new CRecorderWnd;
    // A window without a handle could be freed before it ever got one, and the broadcast
    // would then touch freed memory: it is refused.
    auto* notYet = new CRecorderWnd(false);
    EXPECT_FALSE(list.Subscribe(notYet));
    EXPECT_FALSE(list.Contains(notYet));
    delete notYet;
    EXPECT_TRUE(list.Subscribe(forgotten));
    EXPECT_TRUE(list.Subscribe(&alive));

    // Destroyed without leaving the list: the relay must not touch it.
    delete forgotten;
    list.SendToAll(WM_PING, 1, 0);
    EXPECT_EQ(alive.Count(WM_PING), 1);

    CRecorderWnd later(false);
    later.CreateHandle();
    EXPECT_TRUE(list.Subscribe(&later));
    list.SendToAll(WM_PING, 2, 0);
    EXPECT_EQ(later.Count(WM_PING), 1);

    later.DestroyHandle();
    list.SendToAll(WM_PING, 3, 0);
    EXPECT_EQ(later.Count(WM_PING), 1);
    EXPECT_EQ(alive.Count(WM_PING), 3);
}

TEST(SubscriberList, OtherThreadsWaitForTheBroadcastToEnd)
{
    CSubscriberList list;
    CRecorderWnd a, b;
    list.Subscribe(&a);
    std::atomic<bool> subscribed{false};
    std::thread worker;
    bool doneDuringBroadcast = true;
    a.onMessage = [&](UINT, WPARAM, LPARAM) {
        worker = std::thread([&] {
            list.Subscribe(&b);
            subscribed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        doneDuringBroadcast = subscribed;
    };
    list.SendToAll(WM_PING, 0, 0);
    worker.join();
    EXPECT_FALSE(doneDuringBroadcast);
    EXPECT_TRUE(subscribed);
    EXPECT_EQ(b.Count(WM_PING), 0);
    EXPECT_TRUE(list.Contains(&b));
}

} // namespace
