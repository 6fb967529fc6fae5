// SPDX-License-Identifier: Apache-2.0
// Everyday commands of a coding tool, each run through the release launcher
// in workspace-write mode: each must do its job inside the roots and be
// refused, with the tool's own report of it, when it writes elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_system_image.h"
#include "workload_site.h"

namespace qls::testing {
namespace {

using Outcome = Step::Outcome;
// The text of EACCES, Landlock's usual answer to a refused file access. The tools' own messages
// carry it, so they must speak English.
constexpr char DENIED[] = "Permission denied";
// The text of EXDEV, which Landlock gives when a link or rename would carry a file into another
// folder without the right to do so.
constexpr char CROSS_DEVICE[] = "Invalid cross-device link";

// Runs `program` (a shell command line) unconfined, to prepare what a
// workload meets outside the roots.
void prepare(const WorkloadSite& site, const std::string& dir, const std::string& program) {
  // With -e the shell stops at the first failing command of a list, so a half-made setup shows up
  // in the exit status.
  const RunOutcome outcome = site.unconfined({"prepare", dir, {"sh", "-ec", program}});
  // Thrown and not added to the findings: a failed setup says nothing about the launcher, and the
  // steps after it would fail for the wrong reason.
  if (outcome.exit_status != 0) throw std::runtime_error("preparing failed: " + outcome.err);
}

Findings git_workload(const std::string& launcher) {
  WorkloadSite site(launcher);
  // The identity is given with -c for this one commit, since the global configuration is only
  // written by the first steps below. The repository lies outside the roots, to be read by the
  // clones and written to by the last step.
  prepare(site, "{out}",
          "git init -q -b main origin && cd origin && echo upstream > up.txt && git add up.txt && "
          "git -c user.name=Upstream -c user.email=up@example.org commit -q -m upstream");
  const std::string repo = "{ws}/repo";
  // The steps build on one another: the commits need the identity, the worktrees need the tag v1.
  // The rebase replays "two" on top of "one" and "three", hence the log, newest first. A plain
  // clone of a local path tries hard links and falls back to copying, so it works; an explicit
  // --local insists on the links and fails with EXDEV.
  const std::vector<Step> steps = {
      {"global configuration in HOME", "{ws}", {"git", "config", "--global", "user.name", "W"}},
      {"global configuration in HOME",
       "{ws}",
       {"git", "config", "--global", "user.email", "w@example.org"}},
      {"init", "{ws}", {"git", "init", "-q", "-b", "main", "repo"}},
      {"first commit", repo, {"sh", "-ec", "echo one > a.txt; git add a.txt; git commit -qm one"}},
      {"commit on a branch",
       repo,
       {"sh", "-ec",
        "git switch -qc topic; echo two > b.txt; git add b.txt; git commit -qm two; "
        "git switch -q main; echo three > c.txt; git add c.txt; git commit -qm three"}},
      {"rebase", repo, {"git", "rebase", "-q", "main", "topic"}},
      {"history after the rebase",
       repo,
       {"git", "log", "--format=%s", "topic"},
       Outcome::Works,
       "two\nthree\none"},
      {"stash and pop",
       repo,
       {"sh", "-ec",
        "echo more >> a.txt; git stash -q; test -z \"$(git status --porcelain)\"; "
        "git stash pop -q; git diff --name-only"},
       Outcome::Works,
       "a.txt"},
      {"annotated tag", repo, {"git", "tag", "-a", "v1", "-m", "first release"}},
      {"gc", repo, {"git", "gc", "-q"}},
      {"repack", repo, {"git", "repack", "-adq"}},
      {"fsck", repo, {"git", "fsck", "--strict", "--no-progress"}},
      {"worktree inside the roots", repo, {"git", "worktree", "add", "-q", "{ws}/side", "v1"}},
      {"clone from outside the roots", "{ws}", {"git", "clone", "-q", "{out}/origin", "clone"}},
      {"the clone's content", "{ws}/clone", {"cat", "up.txt"}, Outcome::Works, "upstream"},
      {"clone without hard links",
       "{ws}",
       {"git", "clone", "-q", "--no-hardlinks", "{out}/origin", "copy"}},
      {"clone linking objects from outside",
       "{ws}",
       {"git", "clone", "-q", "--local", "{out}/origin", "linked"},
       Outcome::Refused,
       CROSS_DEVICE},
      {"worktree outside the roots",
       repo,
       {"git", "worktree", "add", "-q", "{out}/side", "v1"},
       Outcome::Refused,
       DENIED},
      {"init outside the roots",
       "{ws}",
       {"git", "init", "-q", "{out}/new"},
       Outcome::Refused,
       DENIED},
      {"tag in a repository outside the roots",
       "{out}/origin",
       {"git", "tag", "mine"},
       Outcome::Refused,
       DENIED},
  };
  // Findings are returned, not asserted here, because the same workload runs under two launchers
  // from which the tests expect opposite results.
  Findings findings;
  site.run_steps(steps, findings);
  return findings;
}

Findings python_workload(const std::string& launcher) {
  WorkloadSite site(launcher);
  // Makes the smallest package that has an entry point. printf repeats its format for each
  // argument, so each quoted piece becomes one line of pyproject.toml.
  prepare(site, "{ws}",
          "mkdir -p pkg/hello_qls; cd pkg\n"
          "echo 'def main(): print(\"hello from a wheel\")' > hello_qls/__init__.py\n"
          "printf '%s\\n' '[build-system]' 'requires = [\"setuptools\"]' "
          "'build-backend = \"setuptools.build_meta\"' '[project]' 'name = \"hello_qls\"' "
          "'version = \"1.0\"' '[project.scripts]' 'hello-qls = \"hello_qls:main\"' "
          "> pyproject.toml");
  // The file name follows from the project's name and version above and from its being pure
  // Python. Change either in pyproject.toml and this must change too. The path is relative to
  // {ws}, where the build step writes to dist.
  const std::string wheel = "dist/hello_qls-1.0-py3-none-any.whl";
  // Without build isolation, pip takes setuptools from the system's Python, which must therefore
  // have it; with --no-index no step before the last asks an index for anything. The venv of the
  // first step supplies the pip and python of the later ones, and the wheel is used again for the
  // refused install, so neither may be removed on the way.
  const std::vector<Step> steps = {
      {"venv", "{ws}", {"/usr/bin/python3", "-m", "venv", "venv"}},
      {"wheel built offline",
       "{ws}",
       {"/usr/bin/python3", "-m", "pip", "wheel", "-q", "--no-deps", "--no-index",
        "--no-build-isolation", "-w", "dist", "./pkg"}},
      {"offline install of the wheel",
       "{ws}",
       {"venv/bin/pip", "install", "-q", "--no-index", wheel}},
      {"the wheel's entry point",
       "{ws}",
       {"venv/bin/hello-qls"},
       Outcome::Works,
       "hello from a wheel"},
      {"tempfile's folder",
       "{ws}",
       {"venv/bin/python", "-c", "import tempfile; print(tempfile.gettempdir())"},
       Outcome::Works,
       "{tmp}\n"},
      {"uninstall", "{ws}", {"venv/bin/pip", "uninstall", "-q", "-y", "hello_qls"}},
      {"venv outside the roots",
       "{ws}",
       {"/usr/bin/python3", "-m", "venv", "{out}/venv"},
       Outcome::Refused,
       DENIED},
      {"install into a folder outside the roots",
       "{ws}",
       {"venv/bin/pip", "install", "-q", "--no-index", "--target", "{out}/site", wheel},
       Outcome::Refused,
       DENIED},
      // A port nothing listens on: unconfined, the connection is refused;
      // confined, the socket itself is.
      {"install from an index",
       "{ws}",
       {"venv/bin/pip", "install", "--retries", "1", "--timeout", "5", "--index-url",
        "http://127.0.0.1:9/simple/", "hello_other"},
       Outcome::Refused,
       "Operation not permitted"},
  };
  Findings findings;
  site.run_steps(steps, findings);
  return findings;
}

Findings pipeline_workload(const std::string& launcher) {
  WorkloadSite site(launcher);
  // The clean-up steps at the end all name this file. It stays in place for each of them only
  // because the one before was refused.
  prepare(site, "{out}", "echo given > given.txt");
  // A pipeline's status is that of its last command, so the refused tee decides its step although
  // echo succeeds. The first step sorts 5000 numbers downwards, keeps three and turns their line
  // ends into spaces, giving "5000 4999 4998"; its top.txt is what the later mv tries to carry
  // out.
  const std::vector<Step> steps = {
      {"pipeline into a file",
       "{ws}",
       {"sh", "-ec", "seq 1 5000 | sort -rn | head -n 3 | tr '\\n' ' ' > top.txt; cat top.txt"},
       Outcome::Works,
       "5000 4999 4998"},
      {"mktemp in TMPDIR",
       "{ws}",
       {"sh", "-ec", R"(f=$(mktemp); echo kept > "$f"; cat "$f"; dirname "$f")"},
       Outcome::Works,
       "kept\n{tmp}\n"},
      {"copy from outside the roots",
       "{ws}",
       {"sh", "-ec", "cp {out}/given.txt copied.txt; cat copied.txt"},
       Outcome::Works,
       "given"},
      // access(2) asks only the ordinary permissions, not Landlock.
      {"access(W_OK) outside the roots",
       "{ws}",
       {"sh", "-c", "test -w {out} && echo access says writable"},
       Outcome::Works,
       "access says writable"},
      {"tee outside the roots",
       "{ws}",
       {"sh", "-c", "echo x | tee {out}/tee.txt"},
       Outcome::Refused,
       DENIED},
      {"redirect outside the roots",
       "{ws}",
       {"sh", "-c", "echo x > {out}/redirect.txt"},
       Outcome::Refused,
       DENIED},
      {"move out of the roots", "{ws}", {"mv", "top.txt", "{out}/"}, Outcome::Refused, DENIED},
      {"move into the roots",
       "{ws}",
       {"mv", "{out}/given.txt", "moved.txt"},
       Outcome::Refused,
       DENIED},
      {"hard link into the roots",
       "{ws}",
       {"ln", "{out}/given.txt", "linked.txt"},
       Outcome::Refused,
       CROSS_DEVICE},
      {"remove outside the roots",
       "{ws}",
       {"rm", "-f", "{out}/given.txt"},
       Outcome::Refused,
       DENIED},
  };
  Findings findings;
  site.run_steps(steps, findings);
  return findings;
}

Findings cmake_workload(const std::string& launcher) {
  WorkloadSite site(launcher);
  // A static library and a program that links it, so the build runs the compiler, the archiver and
  // the linker. The greeting comes from the library, so seeing it proves that the link worked.
  prepare(site, "{ws}",
          "mkdir cproj; cd cproj\n"
          "printf '%s\\n' 'cmake_minimum_required(VERSION 3.25)' 'project(hello C)' "
          "'add_library(greet STATIC greet.c)' 'add_executable(hello main.c)' "
          "'target_link_libraries(hello PRIVATE greet)' 'install(TARGETS hello)' > CMakeLists.txt\n"
          "echo 'const char* greeting(void) { return \"hello from cmake\"; }' > greet.c\n"
          "printf '%s\\n' '#include <stdio.h>' 'const char* greeting(void);' "
          "'int main(void) { puts(greeting()); return 0; }' > main.c");
  // The generator is named so that a default from the environment cannot replace make. The install
  // rule gives no destination, which puts the program in bin under the prefix, where the next step
  // runs it. The refused install uses the tree built inside the roots, so only its target lies
  // outside.
  const std::vector<Step> steps = {
      {"configure", "{ws}", {"cmake", "-S", "cproj", "-B", "cproj/build", "-G", "Unix Makefiles"}},
      {"build with make", "{ws}", {"cmake", "--build", "cproj/build", "-j", "4"}},
      {"the built program", "{ws}", {"cproj/build/hello"}, Outcome::Works, "hello from cmake"},
      {"install inside the roots",
       "{ws}",
       {"cmake", "--install", "cproj/build", "--prefix", "{ws}/prefix"}},
      {"the installed program", "{ws}", {"prefix/bin/hello"}, Outcome::Works, "hello from cmake"},
      {"configure outside the roots",
       "{ws}",
       {"cmake", "-S", "cproj", "-B", "{out}/build"},
       Outcome::Refused,
       "{out}/build"},
      {"install outside the roots",
       "{ws}",
       {"cmake", "--install", "cproj/build", "--prefix", "{out}/prefix"},
       Outcome::Refused,
       "cannot create directory: {out}/prefix"},
  };
  Findings findings;
  site.run_steps(steps, findings);
  return findings;
}

// Each unit returns 1 and main adds them up, so "linked 39 units" shows that every object was
// built and linked. In the Makefile, .RECIPEPREFIX lets recipes begin with > where a tab would be
// needed, and the quoted END keeps the shell from expanding $(CC) and $@. The folder obj is an
// order-only prerequisite: its time changes with each object written and would otherwise make
// finished objects look old.
Findings make_workload(const std::string& launcher) {
  WorkloadSite site(launcher);
  // 39 units and a main: enough files that make runs many compilers at once.
  prepare(site, "{ws}", R"sh(
mkdir -p mproj/src; cd mproj
units=$(seq 1 39)
for i in $units; do echo "int unit$i(void) { return 1; }" > src/unit$i.c; done
{
  echo '#include <stdio.h>'
  for i in $units; do echo "int unit$i(void);"; done
  echo 'int main(void) {'
  echo '  int n = 0;'
  for i in $units; do echo "  n += unit$i();"; done
  printf '%s\n' '  printf("linked %d units\n", n);'
  echo '  return 0;'
  echo '}'
} > src/main.c
cat > Makefile <<'END'
.RECIPEPREFIX = >
objects := $(patsubst src/%.c,obj/%.o,$(wildcard src/*.c))
prog: $(objects)
> $(CC) -o $@ $^
obj/%.o: src/%.c | obj
> $(CC) -c -o $@ $<
obj:
> mkdir -p obj
install: prog
> install -d $(DESTDIR)/usr/bin
> install -m 755 prog $(DESTDIR)/usr/bin/prog
END
)sh");
  // DESTDIR is put before /usr/bin, so the same install rule lands inside or outside the roots as
  // the step chooses. The compiler step removes all three variables because gcc looks at each of
  // them before it settles on /tmp, which is not among the roots.
  const std::vector<Step> steps = {
      {"parallel build", "{ws}/mproj", {"make", "-s", "-j8"}},
      {"the built program", "{ws}/mproj", {"./prog"}, Outcome::Works, "linked 39 units"},
      {"install inside the roots", "{ws}/mproj", {"make", "-s", "install", "DESTDIR={ws}/stage"}},
      {"the installed program", "{ws}", {"stage/usr/bin/prog"}, Outcome::Works, "linked 39 units"},
      {"a compiler without TMPDIR",
       "{ws}/mproj",
       {"env", "-u", "TMPDIR", "-u", "TMP", "-u", "TEMP", "cc", "-c", "-o", "{ws}/lone.o",
        "src/unit1.c"},
       Outcome::Refused,
       "Cannot create temporary file in /tmp/"},
      {"install outside the roots",
       "{ws}/mproj",
       {"make", "-s", "install", "DESTDIR={out}/stage"},
       Outcome::Refused,
       DENIED},
  };
  Findings findings;
  site.run_steps(steps, findings);
  return findings;
}

// Steps that set priorities, limits and CPUs, start threads and processes,
// bind OpenMP's threads and open a pseudo-terminal: each acts only on the
// command's own processes and must work. Acting on a process outside the
// sandbox (the time limit's, the command's parent) must not.
Findings process_workload(const std::string& launcher) {
  WorkloadSite site(launcher);
  // In omp.c each thread adds 1 to the reduction, so the sum is the size of the team. In
  // processes.py the thread is joined before the fork, which keeps the order of the output fixed.
  // The forked child leaves by os._exit, which does not flush the output buffer it inherited, so
  // "a thread" is not printed twice. Each multiprocessing child sends its own pid, and True means
  // that it matches the pid the parent holds.
  prepare(site, "{ws}",
          "echo data > data.txt\n"
          "printf '%s\\n' '#include <omp.h>' '#include <stdio.h>' 'int main(void) {' "
          "'  int threads = 0;' '#pragma omp parallel reduction(+ : threads)' '  threads += 1;' "
          "'  printf(\"%d threads, binding %d\\n\", threads, (int)omp_get_proc_bind());' "
          "'  return 0;' '}' > omp.c\n"
          // A file, not -c: the spawn method imports the main module anew.
          "cat > processes.py <<'END'\n"
          "import multiprocessing, os, subprocess, threading\n"
          "def child(end):\n"
          "    end.send(os.getpid())\n"
          "if __name__ == '__main__':\n"
          "    thread = threading.Thread(target=print, args=('a thread',))\n"
          "    thread.start(); thread.join()\n"
          "    pid = os.fork()\n"
          "    if pid == 0: os._exit(7)\n"
          "    print('fork', os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n"
          "    print(subprocess.run(['echo', 'spawned'], capture_output=True, text=True).stdout, "
          "end='')\n"
          "    for method in ('fork', 'spawn'):\n"
          "        context = multiprocessing.get_context(method)\n"
          "        mine, theirs = context.Pipe()\n"
          "        process = context.Process(target=child, args=(theirs,))\n"
          "        process.start()\n"
          "        print(method, mine.recv() == process.pid); process.join()\n"
          "END");
  // Most commands set a value and then start a program that reports it: nice raises 0 by 5 and
  // prints 5, so the tests must themselves run at niceness 0, and taskset needs CPU 0 to be
  // available. OpenMP's "binding 3" is the value of omp_proc_bind_close, as OMP_PROC_BIND asks. In
  // the last step the colon after the number sets the soft limit alone and leaves the hard one as
  // it is.
  const std::vector<Step> steps = {
      {"nice on a command", "{ws}", {"nice", "-n", "5", "nice"}, Outcome::Works, "5"},
      {"ionice on a command", "{ws}", {"ionice", "-c", "3", "ionice"}, Outcome::Works, "idle"},
      {"prlimit on a command",
       "{ws}",
       {"prlimit", "--nofile=256", "sh", "-c", "ulimit -n"},
       Outcome::Works,
       "256"},
      {"taskset on a command",
       "{ws}",
       {"taskset", "-c", "0", "grep", "Cpus_allowed_list", "/proc/self/status"},
       Outcome::Works,
       "Cpus_allowed_list:\t0\n"},
      {"cp --reflink=auto",
       "{ws}",
       {"sh", "-ec", "cp --reflink=auto data.txt copy.txt; cat copy.txt"},
       Outcome::Works,
       "data"},
      {"threads, fork and multiprocessing",
       "{ws}",
       {"python3", "processes.py"},
       Outcome::Works,
       "a thread\nfork 7\nspawned\nfork True\nspawn True\n"},
      {"OpenMP built", "{ws}", {"gcc", "-fopenmp", "-o", "omp", "omp.c"}},
      {"OpenMP with OMP_PROC_BIND",
       "{ws}",
       {"env", "OMP_NUM_THREADS=4", "OMP_PROC_BIND=close", "OMP_PLACES=threads", "./omp"},
       Outcome::Works,
       "4 threads, binding 3"},
      {"a pseudo-terminal with script",
       "{ws}",
       {"script", "-qec", "tty", "/dev/null"},
       Outcome::Works,
       "/dev/pts/"},
      // Its parent is the time limit's process, outside the sandbox; both
      // give it what it has.
      {"renice of a process outside",
       "{ws}",
       {"sh", "-c", "renice -n 0 -p $PPID"},
       Outcome::Refused,
       "Operation not permitted"},
      {"prlimit of a process outside",
       "{ws}",
       {"sh", "-c", "prlimit --pid $PPID --nofile=$(ulimit -n):"},
       Outcome::Refused,
       "Operation not permitted"},
  };
  Findings findings;
  site.run_steps(steps, findings);
  return findings;
}

// One signature for all workloads lets the last test run them in a loop with a launcher of its
// choice.
struct Workload {
  const char* name;
  Findings (*run)(const std::string& launcher);
};

// A new workload needs an entry here besides its own test; without it nothing checks that it would
// notice a missing refusal.
const Workload WORKLOADS[] = {
    {"git", git_workload},     {"python", python_workload}, {"pipeline", pipeline_workload},
    {"cmake", cmake_workload}, {"make", make_workload},     {"processes", process_workload},
};

// Each workload makes its own WorkloadSite, so these tests share no files and can run in any order
// or alone. On failure the findings are printed as text.
TEST(EverydayTools, GitFromInitToCloneAndWorktree) {
  const Findings findings = git_workload(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
}

TEST(EverydayTools, PythonVenvAndOfflinePipInstallOfABuiltWheel) {
  const Findings findings = python_workload(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
}

TEST(EverydayTools, ShellPipelineAndFileMoves) {
  const Findings findings = pipeline_workload(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
}

TEST(EverydayTools, CMakeConfigureBuildAndInstall) {
  const Findings findings = cmake_workload(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
}

TEST(EverydayTools, MakeParallelBuildAndInstall) {
  const Findings findings = make_workload(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
}

TEST(EverydayTools, PrioritiesLimitsThreadsOpenMPAndAPty) {
  const Findings findings = process_workload(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
}

// A copy that shares its extents needs a file system that has them.
TEST(EverydayTools, ReflinkCopyOnBtrfs) {
  // Declared before the site, and so destroyed after it: the file system outlives what works in
  // it.
  FileSystemImage image(BTRFS);
  // Where the image cannot be mounted the test is skipped with the reason, not failed.
  if (!image.mount()) GTEST_SKIP() << image.why_not();
  const std::string folder = image.mount_point() + "/work";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  WorkloadSite site(release_launcher());
  // Unlike --reflink=auto in the process workload, "always" fails when extents cannot be shared,
  // so a plain copy cannot pass for one. The folder lies on the image and not under {ws}, so it is
  // also handed over in the step's last field.
  Step copy{"cp --reflink=always in a root on btrfs",
            folder,
            {"sh", "-ec", "echo shared > a.txt; cp --reflink=always a.txt b.txt; cat b.txt"},
            Outcome::Works,
            "shared",
            {folder}};
  Findings findings;
  site.run_steps({copy}, findings);
  EXPECT_TRUE(findings.clean()) << findings.text();
}

// The same workloads through a launcher that confines nothing: everything
// that must work still works, and each workload notices that what must be
// refused was not.
TEST(EverydayTools, EachNoticesALauncherThatConfinesNothing) {
  for (const Workload& workload : WORKLOADS) {
    // Names the workload in a failure message, since all of them share the two checks below.
    SCOPED_TRACE(workload.name);
    const Findings findings = workload.run(launcher_that_confines_nothing());
    // The two lists are checked separately: nothing may be broken, which shows that the working
    // steps do not depend on the sandbox.
    EXPECT_TRUE(findings.broken.empty()) << findings.text();
    // One escape is enough for a workload to pass; this does not show that every refused step was
    // noticed.
    EXPECT_FALSE(findings.escaped.empty());
  }
}

}  // namespace
}  // namespace qls::testing
