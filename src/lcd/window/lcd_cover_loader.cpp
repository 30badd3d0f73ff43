/*
 * Reads song covers on one worker thread, which is started at the first request. Requests wait in
 * a FIFO, and each holds a reference to its image and a cancellable that the image's destruction
 * cancels. The worker decodes without holding the lock and moves each job to the done list. A
 * single idle call on the interface thread then hands every finished cover to its deliver function
 * and frees the jobs. lcd_cover_stop cancels the work, joins the worker, frees what is left and
 * resets the state so that a later request starts a new worker.
 */
#include "lcd/window/lcd_cover_loader.h"

#include "db/cnt/cnt_cover.h"
#include "db/records/db_records.h"
#include "sys/proc/systhread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

// TagLib and the picture loaders are deep callers.
constexpr std::size_t kStackBytes = 1u << 20;

struct Job {
    GtkWidget *image;     // referenced; touched on the interface thread only
    GCancellable *cancel; // cancelled when the image is destroyed
    std::string path;
    int width;
    int height;
    lcd_cover_deliver deliver;
    GdkPixbuf *cover = nullptr;
};

// decoding counts the job that is out of both lists while it is decoded, so that lcd_cover_idle
// still sees it.
struct Loader {
    std::mutex lock; // guards the fields below
    std::condition_variable wake;
    std::deque<Job *> waiting;
    std::vector<Job *> done;
    Job *current = nullptr; // the job being decoded
    int decoding = 0;
    bool stop = false;
    bool running = false;
    pthread_t thread{};
};

// Never destroyed: the worker may still wait on it while the process ends.
Loader &loader() {
    static Loader *l = new Loader;
    return *l;
}

// Interface thread.
void finish(Job *job) {
    if (job->cover != nullptr) g_object_unref(job->cover);
    g_object_unref(job->image);
    g_object_unref(job->cancel);
    delete job;
}

// The done list is swapped out under the lock, so the deliver functions run unlocked. Returning
// FALSE removes the idle source. A job whose image was destroyed or taken out of its container is
// freed without delivery.
gboolean deliverAll(gpointer) {
    Loader &l = loader();
    std::vector<Job *> jobs;
    {
        const std::lock_guard guard(l.lock);
        jobs.swap(l.done);
    }
    for (Job *job : jobs) {
        if (!g_cancellable_is_cancelled(job->cancel) && gtk_widget_get_parent(job->image) != nullptr)
            job->deliver(job->image, job->cover, job->width, job->height);
        finish(job);
    }
    return FALSE;
}

void *work(void *) {
    Loader &l = loader();
    std::unique_lock lock(l.lock);
    for (;;) {
        // stop is checked before the queue, so jobs still waiting at a stop are freed by
        // lcd_cover_stop, not here.
        l.wake.wait(lock, [&l] { return l.stop || !l.waiting.empty(); });
        if (l.stop) return nullptr;
        Job *job = l.waiting.front();
        l.waiting.pop_front();
        ++l.decoding;
        l.current = job;
        lock.unlock();
        // A job cancelled while it waited still goes to the done list, with a null cover, so that
        // finish releases its references.
        if (!g_cancellable_is_cancelled(job->cancel)) {
            DbSongRec song{};
            song.filepath = job->path.data();
            job->cover = cnt_get_album_art(&song, job->width, job->height, false, job->cancel);
        }
        lock.lock();
        l.current = nullptr;
        --l.decoding;
        const bool announce = l.done.empty();
        l.done.push_back(job);
        // One idle call delivers every cover done by the time it runs.
        if (announce) {
            lock.unlock();
            g_idle_add(deliverAll, nullptr);
            lock.lock();
        }
    }
}

void cancelOnDestroy(GtkWidget *, gpointer cancel) {
    g_cancellable_cancel(static_cast<GCancellable *>(cancel));
}

void dropCancel(gpointer cancel, GClosure *) {
    g_object_unref(cancel);
}

} // namespace

void lcd_cover_load(GtkWidget *image, const char *song_path, int width, int height, lcd_cover_deliver deliver) {
    if (image == nullptr || deliver == nullptr) return;
    // The job holds its own reference to the image. The destroy handler holds a second reference
    // to the cancellable, which dropCancel releases when the handler is disconnected.
    auto *job = new Job{GTK_WIDGET(g_object_ref(image)), g_cancellable_new(), song_path ? song_path : "", width,
                        height, deliver};
    g_signal_connect_data(image, "destroy", G_CALLBACK(cancelOnDestroy), g_object_ref(job->cancel), dropCancel,
                          static_cast<GConnectFlags>(0));
    Loader &l = loader();
    {
        const std::lock_guard guard(l.lock);
        l.waiting.push_back(job);
        // The worker is started only while running is false, and lcd_cover_stop clears that flag
        // after the join.
        if (!l.running) {
            l.thread = sys_thread_start({"lcd_cover", kStackBytes, SCHED_OTHER, 0}, work, nullptr);
            l.running = true;
        }
    }
    l.wake.notify_one();
}

bool lcd_cover_idle() {
    Loader &l = loader();
    const std::lock_guard guard(l.lock);
    // Covers decoded but not yet delivered still count as pending.
    return l.waiting.empty() && l.decoding == 0 && l.done.empty();
}

void lcd_cover_stop() {
    Loader &l = loader();
    std::vector<Job *> left;
    bool join = false;
    {
        const std::lock_guard guard(l.lock);
        for (Job *job : l.waiting) g_cancellable_cancel(job->cancel);
        // The cover in hand too: its decoder stops at its next piece, so the join is short.
        if (l.current != nullptr) g_cancellable_cancel(l.current->cancel);
        l.stop = true;
        join = l.running;
    }
    l.wake.notify_all();
    // The join is made outside the lock because the worker needs the lock to see stop.
    if (join) pthread_join(l.thread, nullptr);
    {
        const std::lock_guard guard(l.lock);
        left.assign(l.waiting.begin(), l.waiting.end());
        left.insert(left.end(), l.done.begin(), l.done.end());
        l.waiting.clear();
        l.done.clear();
        l.stop = false;
        l.running = false;
    }
    // The jobs left over are released here without delivery.
    for (Job *job : left) finish(job);
}
