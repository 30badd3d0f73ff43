// The cover loader lets go of the cover in hand: its decoding is cancelled when the interface
// ends (lcd_cover_stop) and when its image goes (another cover asked for in its frame, its song
// unloaded), so neither the quit nor the next cover waits on a decode that runs on. The cover
// reader is replaced here by one that holds its thread until it is cancelled.
#include "db/cnt/cnt_cover.h"
#include "lcd/window/lcd_cover_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

std::atomic<int> started{0};
std::atomic<int> cancelled{0};

// Runs the main loop until done() holds (30 s at most: a guard against a hang, not a timing).
bool waitFor(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!gtk_main_iteration_do(FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void delivered(GtkWidget *, GdkPixbuf *, int, int) {}

class CoverStop : public testing::Test {
  protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        started = 0;
        cancelled = 0;
        box_ = gtk_vbox_new(FALSE, 0);
        g_object_ref_sink(box_);
    }
    void TearDown() override {
        if (box_ == nullptr) return;
        lcd_cover_stop();
        gtk_widget_destroy(box_);
        g_object_unref(box_);
    }
    GtkWidget *image() {
        GtkWidget *image = gtk_image_new();
        gtk_container_add(GTK_CONTAINER(box_), image);
        return image;
    }
    GtkWidget *box_ = nullptr;
};

TEST_F(CoverStop, TheEndCancelsTheCoverInHand) {
    lcd_cover_load(image(), "/drive/a.mp3", 98, 98, delivered);
    ASSERT_TRUE(waitFor([] { return started == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    lcd_cover_stop();
    EXPECT_EQ(cancelled, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_TRUE(lcd_cover_idle());
}

TEST_F(CoverStop, AnImageThatGoesCancelsItsCoverAndTheNextOneIsRead) {
    GtkWidget *first = image();
    lcd_cover_load(first, "/drive/a.mp3", 98, 98, delivered);
    ASSERT_TRUE(waitFor([] { return started == 1; }));
    // The frame filled again: its old image goes, the new one asks for its cover.
    gtk_widget_destroy(first);
    lcd_cover_load(image(), "/drive/b.mp3", 98, 98, delivered);
    EXPECT_TRUE(waitFor([] { return started == 2; }));
    EXPECT_EQ(cancelled, 1);
}

} // namespace

// Every cover's reader here: it holds the loader's thread until its request is cancelled (a
// minute at most).
GdkPixbuf *cnt_get_album_art(const DbSongRec *, int, int, bool, GCancellable *cancellable) {
    ++started;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_cancellable_is_cancelled(cancellable) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (g_cancellable_is_cancelled(cancellable)) ++cancelled;
    return nullptr;
}
