// x86-64 Linux: the write's system call is the library's own, which stores
// its result with the instruction right after it. A signal that lands
// between the two finds the result in the registers the kernel saved for
// its handler, next to the interrupted call's stack: InterruptedResult
// looks for them there, by the instruction and the attempt's number, which
// the call keeps in a register that the system call leaves alone.
#include "WriteCall.h"

#if defined(ZUPSYSODT_OWN_WRITEV)
#  include <csignal>

#  include <sys/auxv.h>
#  include <sys/syscall.h>
#  include <sys/ucontext.h>
#  include <unistd.h>

static_assert(SYS_writev == 20, "the system call's number below");

// The arguments: result (rcx, which the system call overwrites, so kept
// in r10) and attempt (r8) stay in registers that the kernel keeps.
extern "C" __attribute__((visibility("hidden")))
const char zupsysodt_writev_returned[];

asm(R"(
    .text
    .p2align 4
    .globl zupsysodt_writev
    .hidden zupsysodt_writev
    .type zupsysodt_writev, @function
zupsysodt_writev:
    .cfi_startproc
    mov %rcx, %r10
    mov $20, %eax
    syscall
    .globl zupsysodt_writev_returned
    .hidden zupsysodt_writev_returned
zupsysodt_writev_returned:
    mov %rax, (%r10)
    ret
    .cfi_endproc
    .size zupsysodt_writev, .-zupsysodt_writev
)");

namespace zupsysodt {

namespace {

// How far below the interrupted code's stack pointer the kernel puts its
// record of the registers: the red zone, the extended state (whose size
// the kernel gives as the least signal stack, AT_MINSIGSTKSZ) and the
// frame, with room to spare.
std::uintptr_t RecordsWithin()
{
    const unsigned long least = ::getauxval(AT_MINSIGSTKSZ);
    return (least > 2048 ? least : 2048) + 4096;
}

constexpr std::size_t kRegisters = NGREG;
constexpr std::uintptr_t kBlock = 1024;

// The call's result, from a record of the registers between low and high
// (the highest first): where the interrupted instruction is the one after
// the system call and the registers hold this call. The memory is read by
// the kernel, which tells where none is mapped.
long FindResult(const WriteCall& call, std::uintptr_t low, std::uintptr_t high)
{
    const auto returned =
        reinterpret_cast<std::uint64_t>(&zupsysodt_writev_returned[0]);
    const auto result = reinterpret_cast<std::uint64_t>(&call.result);
    constexpr std::uintptr_t kWord = sizeof(std::uint64_t);
    // Blocks of kBlock, each read with the start of the one above, where a
    // record may go on.
    std::uint64_t words[(kBlock / kWord) + kRegisters];
    high &= ~(kWord - 1);
    for (std::uintptr_t block = (high - 1) & ~(kBlock - 1);
         block + kBlock > low && block < high; block -= kBlock) {
        const std::uintptr_t start = block < low ? low : block;
        std::uintptr_t end = block + kBlock + (kRegisters - 1) * kWord;
        if (end > high)
            end = high;
        if (end - start < kRegisters * kWord)
            continue;
        iovec local{words, end - start};
        iovec remote{reinterpret_cast<void*>(start), end - start};
        if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) !=
            static_cast<ssize_t>(end - start))
            return kNoResult; // the end of the stack
        for (std::size_t i = (end - start) / kWord - kRegisters + 1; i-- > 0;) {
            const std::uint64_t* const registers = words + i;
            if (registers[REG_RIP] == returned &&
                registers[REG_R8] == call.attempt &&
                registers[REG_R10] == result)
                return static_cast<long>(registers[REG_RAX]);
        }
        if (block < kBlock)
            break;
    }
    return kNoResult;
}

} // namespace

long ResultBeforeSignal(const WriteCall& call)
{
    // Below the frame of the interrupted call, or at the top of the
    // alternate signal stack, where the kernel switched to it.
    const std::uintptr_t within = RecordsWithin();
    const std::uintptr_t frame = call.frame;
    long found = FindResult(call, frame > within ? frame - within : 0, frame);
    stack_t alternate{};
    if (found == kNoResult && ::sigaltstack(nullptr, &alternate) == 0 &&
        (alternate.ss_flags & SS_DISABLE) == 0) {
        const auto base = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
        const std::uintptr_t top = base + alternate.ss_size;
        found =
            FindResult(call, top - base > within ? top - within : base, top);
    }
    return found;
}

} // namespace zupsysodt
#endif
