// The modules under test speak Hebrew, as the page does with the Hebrew catalogue.
import { speak } from './catalogue.mjs';

speak('he');
