/*
 * Builds the program's fixed description: product strings, window settings, the content policy,
 * and the sorted list of interface files found under the embedded resource root. The build can run
 * on a dedicated pthread with an 8 MiB stack; an exception there is caught on that thread and,
 * after the join, ends the process with code 101.
 */
#include "generated_context.h"

#include "app/host.h"
#include "schemes.h"

#include <QDirIterator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>

namespace tamsorel::shell {

namespace {
constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
    GeneratedContext context;
    bool failed = false;
};

void* build_on_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_generated_context();
    } catch (...) {
        // An exception must not leave the thread's start function, so it is recorded here and
        // reported after the join.
        job->failed = true;
    }
    return nullptr;
}
}  // namespace

GeneratedContext build_generated_context() {
    GeneratedContext c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kProductVersion);
    c.identifier = std::string(kAppIdentifier);
    c.description = "タグでファイルとノートを一元管理するデスクトップアプリ";
    c.package_name = "tamsorel";
    c.window = WindowConfig{};
    c.content_security_policy = kContentSecurityPolicy;
    const QString root = QString::fromLatin1(kUiResourceRoot);
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) c.embedded_files.push_back(it.next().mid(root.size()).toStdString());
    std::sort(c.embedded_files.begin(), c.embedded_files.end());
    return c;
}

GeneratedContext build_generated_context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_t thread;
    bool created = false;
    if (pthread_attr_init(&attr) == 0) {
        created = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                  pthread_create(&thread, &attr, build_on_thread, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!created) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    // A failure to set the name is ignored; the name only helps debuggers and process listings.
    pthread_setname_np(thread, "gen-context");
    if (pthread_join(thread, nullptr) != 0) {
        std::fputs("failed to join the thread that creates the generated context\n", stderr);
        std::abort();
    }
    if (job.failed) {
        std::fputs("the generated context panicked during its creation\n", stderr);
        std::exit(101);
    }
    return std::move(job.context);
}

}  // namespace tamsorel::shell
