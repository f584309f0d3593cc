// Component tests wait for the page's own timers and the fake host's answers;
// on a loaded machine that can take far longer than the library's default second.
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 15000 });
