// A program outside the project's build that uses the engine's classes by their public names.
#include "ProcessingChain.h"
#include "QVAssert.h"
#include "SampleVector.h"

#include <cstdio>
#include <cstring>
#include <memory>

int main()
{
    int failures = 0;
    auto expect = [&failures](bool ok, const char* what) {
        if (!ok)
        {
            std::printf("FAILED: %s\n", what);
            ++failures;
        }
    };

    try
    {
        SampleVector v(4, 0.5);
        v.resize(-1);
        expect(false, "resize(-1) throws");
    }
    catch (const QVLibrary::AssertionFailureException& e)
    {
        expect(std::strcmp(e.what(), "New vector size has to be greater than or equal 0: -1: Assertion 'newSize >= 0' "
                                     "failed in file '' line 0")
                   == 0,
               "resize error text");
    }

    QVLibrary::ProcessingChain chain(2);
    chain.setSampleRate(48000.0);
    expect(chain.getLatency() == 0, "empty chain latency");

    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
