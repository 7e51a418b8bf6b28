// One misuse without a marker: the strict compilation must fail here.
import { QalClient } from 'qal-client';

export const pending = new QalClient().getsig({ manufacturer: 'HSIC', serial: 'SN1', text: 'x' });
