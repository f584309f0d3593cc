// Component tests wait for the page's own timers and the fake host's answers;
// on a loaded machine that can take far longer than the library's default second.
// A page whose parts are loaded on demand waits for their modules too, which the
// whole suite's load has stretched past 15 s.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 30000 });
