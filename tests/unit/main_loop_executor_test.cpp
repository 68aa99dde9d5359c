#include "host/exec/main_loop_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vx::host {
namespace {

// Tasks posted from other threads and from the loop itself run on the loop's thread, one at a
// time, in the order they were posted.
TEST(MainLoopExecutor, RunsTasksOnTheLoopThreadInPostingOrder) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::vector<int> ran;
  bool off_thread = false;
  int running = 0, overlapped = 0;
  const std::thread::id loop_thread = std::this_thread::get_id();
  {
    MainLoopExecutor executor(context);
    auto task = [&](int n) {
      return [&, n] {
        overlapped += running++ > 0;
        off_thread |= std::this_thread::get_id() != loop_thread;
        ran.push_back(n);
        // A task may post further work; it goes to the back of the queue.
        if (n == 0)
          executor.post([&] {
            ran.push_back(1000);
            if (ran.size() == 402) g_main_loop_quit(loop);
          });
        --running;
        if (ran.size() == 402) g_main_loop_quit(loop);
      };
    };
    executor.post(task(0));
    std::thread a([&] {
      for (int i = 1; i <= 200; ++i) executor.post(task(i));
    });
    std::thread b([&] {
      for (int i = 201; i <= 400; ++i) executor.post(task(i));
    });
    a.join();
    b.join();
    g_main_loop_run(loop);
  }
  EXPECT_FALSE(off_thread);
  EXPECT_EQ(overlapped, 0);
  ASSERT_EQ(ran.size(), 402u);
  EXPECT_EQ(ran[0], 0);
  // Each poster's tasks keep their order, and a task posted from inside a task runs too.
  EXPECT_NE(std::find(ran.begin() + 1, ran.end(), 1000), ran.end());
  std::vector<int> from_a, from_b;
  for (int n : ran) {
    if (n >= 1 && n <= 200) from_a.push_back(n);
    if (n >= 201 && n <= 400) from_b.push_back(n);
  }
  EXPECT_TRUE(std::is_sorted(from_a.begin(), from_a.end()));
  EXPECT_TRUE(std::is_sorted(from_b.begin(), from_b.end()));
  EXPECT_EQ(from_a.size() + from_b.size(), 400u);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace vx::host
